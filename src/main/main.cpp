// The program's entry: logging, the shell, the root state and the refresh throttle, the two page commands,
// and the main window's setup once the event loop is ready.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/root.hpp"
#include "dbi/window_settings.hpp"
#include "main/commands.hpp"
#include "main/server_event_bus.hpp"
#include "main/task_runtime.hpp"
#include "main/window_title.hpp"
#include "shell/shell.hpp"
#include "shell/web_policy.hpp"
#include "util/logging.hpp"
#include "util/memory.hpp"
#include "util/open_file_limit.hpp"
#include "util/timing.hpp"

namespace velmor {

namespace {

struct Managed {
  AppHandle app;
  std::shared_ptr<ServerEventBus> bus;
  util::FixRateRefresh throttle;
};

// The shell's window as the window settings restore it.
class RestorableShellWindow final : public dbi::window_settings::RestorableWindow {
 public:
  explicit RestorableShellWindow(shell::Window& window) : window_(window) {}
  std::optional<dbi::window_settings::MonitorArea> current_monitor() override { return window_.current_monitor(); }
  bool request_size(std::uint32_t width, std::uint32_t height) override { return window_.request_size(width, height); }
  bool request_position(std::int32_t x, std::int32_t y) override { return window_.request_position(x, y); }

 private:
  shell::Window& window_;
};

// Builds window "main" hidden, restores its geometry, shows it and subscribes the back end's listener of
// "server_event". Its only error is a window that cannot be built.
std::expected<void, std::string> setup_main_window(shell::Shell& shell, const Managed& managed) {
  auto window = shell.build_window(shell::WindowOptions{std::string(shell::main_window_label),
                                                       std::string(shell::app_start_url), window_title(), true, false,
                                                       &shell::allow_navigation});
  if (!window) return std::unexpected(window.error());
  RestorableShellWindow restorable(**window);
  dbi::window_settings::setup(restorable);
  (void)(*window)->show();
  listen_server_event(*managed.bus, managed.throttle, managed.app.platform,
                      [root = managed.app.root, platform = managed.app.platform, sender = ServerEventSender(managed.bus)](
                          const api::ServerEvent& event, const util::RefreshCallback& refresh) {
                        api::on_server_event(api::RootContext{root, refresh, sender, platform}, event);
                      });
  return {};
}

}  // namespace

int main() {
  util::init_logging_from_environment();
  VELMOR_LOG_EVENT(util::LogLevel::Info, "velmor", std::string_view("Velmor: the back end is starting"), {});
  // Before any file is opened: each loaded PST holds one descriptor for as long as it stays loaded.
  util::raise_open_file_limit();
  util::fix_allocator_thresholds();

  auto shell = shell::Shell::create();
  if (!shell) {
    std::fprintf(stderr, "velmor: %s\n", shell.error().c_str());
    return EXIT_FAILURE;
  }
  auto platform = (*shell)->platform();
  // Every resize and move of a window is saved as the window settings.
  (*shell)->set_window_event_hook(&dbi::window_settings::on_window_event);

  api::SharedRoot root = api::make_shared_root();
  auto throttle = util::FixRateRefresh::create();
  if (!throttle) {
    std::fprintf(stderr, "velmor: %s\n", throttle.error().c_str());
    return EXIT_FAILURE;
  }
  auto bus = std::make_shared<ServerEventBus>();
  // Lives until the process ends: tasks may still run when the event loop stops.
  auto* runtime = new TaskRuntime();

  Managed managed{AppHandle{platform, root,
                            [throttle = *throttle, platform] { return api::RootRefresh(throttle.create_refresh(platform)); },
                            ServerEventSender(bus),
                            [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); }},
                  bus, *throttle};
  (*shell)->set_command_handler([app = managed.app](PageCall& call) { return command_handler(app, call); });

  const int status = (*shell)->run([&managed](shell::Shell& s) { return setup_main_window(s, managed); });
  // Command tasks may still be running: end the process without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velmor

int main() { return velmor::main(); }
