// pst_add_remove FILE.pst [CYCLES]: adds the PST as a drop on the page does and removes it again, CYCLES
// times (default 3), through the back end's own action and event handlers (every event handled on this
// thread, in the order the event bus delivers them). Prints per cycle the time of the add (open, ingest,
// search, filtered forest, inbox), the process's resident memory before the add, with the file loaded and
// after the removal, and the peak resident memory of the add.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/root.hpp"
#include "api/server_event.hpp"
#include "util/memory.hpp"
#include "api/web_page_action.hpp"

using namespace velmor;

namespace {

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  }
  return 0.0;
}

// Starts a new peak: the kernel's high-water mark is set back to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pst_add_remove FILE.pst [CYCLES]\n");
    return 2;
  }
  // As the program sets it at start-up.
  util::fix_allocator_thresholds();
  const std::filesystem::path path = std::filesystem::absolute(argv[1]);
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 3;
  // The root reads its language from the vault: keep it away from the user's own.
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);

  api::RootContext context;
  context.root = api::make_shared_root();
  // Events are handled where they are sent, one after the other, as the bus delivers them.
  std::function<void(const api::ServerEvent&)> handle = [&](const api::ServerEvent& event) {
    api::on_server_event(context, event);
  };
  context.send = [&handle](const api::ServerEvent& event) { handle(event); };
  {
    std::unique_lock lock(context.root->lock);
    context.root->state.pop_up.selected_pop_up.reset();
  }

  using Clock = std::chrono::steady_clock;
  std::printf("cycle\tadd_s\tbefore_mib\tpeak_mib\tloaded_mib\tremoved_mib\n");
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const double before = status_mib("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    api::WebPageAction drop;
    drop.value = api::WebPageAction::LoadPstFilesFromDragAndDrop{{path.string()}};
    api::dispatch_web_page_action(context, drop);
    const double add_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double peak = status_mib("VmHWM");
    const double loaded = status_mib("VmRSS");
    {
      std::shared_lock lock(context.root->lock);
      if (context.root->state.psts.empty()) {
        std::fprintf(stderr, "%s: not loaded\n", path.c_str());
        return 1;
      }
    }
    api::WebPageAction remove;
    remove.value = api::WebPageAction::RemovePstFile{path.string()};
    api::dispatch_web_page_action(context, remove);
    const double removed = status_mib("VmRSS");
    std::printf("%d\t%.2f\t%.0f\t%.0f\t%.0f\t%.0f\n", cycle, add_s, before, peak, loaded, removed);
    std::fflush(stdout);
  }
  return 0;
}
