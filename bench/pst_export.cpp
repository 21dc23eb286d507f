// pst_export IN.pst OUT.pst: the compressor's whole export of IN.pst as the program runs it (the pop-up's
// action, the save dialog answered with OUT.pst, the copy written beside it and moved into place), while a
// stand-in page fetches the whole page state every 33 ms, as the page does while it shows the progress.
// Prints the time, the refreshes the export asked for, the page fetches and the longest of them, and the
// last progress the page saw. OUT.pst must not exist.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "api/exporters_pst_compressor/exporters_pst_compressor.hpp"
#include "api/platform.hpp"
#include "api/root.hpp"

namespace {

using namespace velmor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers the save dialog with one path; nothing else is asked for.
class SaveAnswer final : public api::Platform {
 public:
  explicit SaveAnswer(fs::path path) : path_(std::move(path)) {}
  void emit_to_page(std::string_view, const nlohmann::json&) override {}
  std::optional<std::vector<fs::path>> pick_files(bool) override { return std::nullopt; }
  std::optional<fs::path> pick_save_path(std::string_view) override { return path_; }
  std::expected<void, std::string> open_with_default_application(const fs::path&) override { return {}; }
  std::expected<ChosenProgram, std::string> open_with_chosen_program(const fs::path&, std::string_view) override {
    return ChosenProgram::NoneChosen;
  }
  std::expected<void, std::string> reveal_folder(const fs::path&) override { return {}; }
  void set_window_title(std::string_view) override {}

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pst_export IN.pst OUT.pst\n");
    return 2;
  }
  ::setenv("XDG_CONFIG_HOME", fs::temp_directory_path().c_str(), 1);  // no settings written into the user's
  auto pst = file_format::pst::Pst::open(argv[1]);
  if (!pst) {
    std::fprintf(stderr, "pst_export: %s does not open\n", argv[1]);
    return 1;
  }
  api::SharedRoot root = api::make_shared_root();
  const util::Uuid pst_uuid = root->state.uuid_ledger.get_pst_uuid({argv[1]});
  root->state.psts.insert_or_assign(pst_uuid, std::move(*pst));
  root->state.pop_up.selected_pop_up = api::RootServerStatePopUpName::ExportersPstCompressor;

  std::atomic<std::size_t> refreshes{0};
  std::atomic<bool> running{true};
  std::size_t fetches = 0;
  Clock::duration longest_fetch{};
  std::string last_loading;
  std::thread page([&] {
    while (running.load()) {
      const auto start = Clock::now();
      const auto state = api::get_web_page_state(root);
      longest_fetch = std::max(longest_fetch, Clock::now() - start);
      ++fetches;
      const auto& pop_up = state["popUp"]["c"];
      if (pop_up["t"] == "loading") last_loading = pop_up["c"].dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });

  const api::RootContext context{root, [&refreshes] { ++refreshes; }, [](const api::ServerEvent&) {},
                                 std::make_shared<SaveAnswer>(argv[2])};
  const auto start = Clock::now();
  api::exporters_pst_compressor::ExportersPstCompressorServerState::select_pst(context, pst_uuid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  page.join();

  const auto end = api::get_web_page_state(root)["popUp"]["c"];
  std::printf("export: %s in %.3f s\n", end.dump().c_str(), seconds);
  std::printf("refreshes asked for: %zu\n", refreshes.load());
  std::printf("page fetches: %zu, the longest %.3f ms; last progress seen: %s\n", fetches,
              std::chrono::duration<double, std::milli>(longest_fetch).count(), last_loading.c_str());
  return end["t"] == "success" ? 0 : 1;
}
