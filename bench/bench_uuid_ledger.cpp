// Costs on the hot paths of the back end's bookkeeping: naming folders and messages in the uuid ledger (uuid
// trees are built in parallel, so minting runs from several threads at once), looking uuids up, and asking
// for a page refresh (one channel insertion, never a wait).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "api/platform.hpp"
#include "api/uuid_ledger.hpp"
#include "util/timing.hpp"

namespace {

using velmor::file_format::pst::utf8::ndb::NodeId;
using velmor::util::Uuid;
using velmor::api::UuidLedger;

// Mints a new message uuid per iteration; with ->Threads(n) the threads share one ledger and one PST.
void BM_LedgerMint(benchmark::State& state) {
  static std::unique_ptr<UuidLedger> ledger;
  static Uuid pst;
  static std::atomic<std::uint32_t> next{0};
  if (state.thread_index() == 0) {
    ledger = std::make_unique<UuidLedger>();
    pst = Uuid::new_v4();
    next = 0;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ledger->message_ledger.get_uuid({pst, NodeId{next.fetch_add(1)}}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LedgerMint)->Threads(1)->Threads(4)->UseRealTime();

// Looks up known addresses and their uuids (the inbox and the views do this for every row they show).
void BM_LedgerLookUp(benchmark::State& state) {
  UuidLedger ledger;
  const Uuid pst = Uuid::new_v4();
  constexpr std::uint32_t kMessages = 100'000;
  std::vector<Uuid> uuids;
  uuids.reserve(kMessages);
  for (std::uint32_t i = 0; i < kMessages; ++i) uuids.push_back(ledger.message_ledger.get_uuid({pst, NodeId{i}}));
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ledger.message_ledger.get_uuid({pst, NodeId{i}}));
    benchmark::DoNotOptimize(ledger.message_ledger.get_address(uuids[i]));
    i = (i + 1) % kMessages;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LedgerLookUp);

class NullPlatform : public velmor::api::Platform {
 public:
  std::atomic<std::size_t> emitted{0};
  void emit_to_page(std::string_view, const nlohmann::json&) override { emitted.fetch_add(1); }
  std::optional<std::vector<std::filesystem::path>> pick_files(bool) override { return std::nullopt; }
  std::optional<std::filesystem::path> pick_save_path(std::string_view) override { return std::nullopt; }
  std::expected<void, std::string> open_with_default_application(const std::filesystem::path&) override { return {}; }
  std::expected<ChosenProgram, std::string> open_with_chosen_program(const std::filesystem::path&,
                                                                     std::string_view) override {
    return ChosenProgram::Opened;
  }
  std::expected<void, std::string> reveal_folder(const std::filesystem::path&) override { return {}; }
  void set_window_title(std::string_view) override {}
};

// One refresh request; reports how many emissions reached the page for all the requests made.
void BM_RefreshCallback(benchmark::State& state) {
  auto platform = std::make_shared<NullPlatform>();
  auto throttle = velmor::util::FixRateRefresh::create();
  if (!throttle) {
    state.SkipWithError(throttle.error().c_str());
    return;
  }
  const auto refresh = throttle->create_refresh(platform);
  for (auto _ : state) refresh();
  state.SetItemsProcessed(state.iterations());
  state.counters["emissions"] = static_cast<double>(platform->emitted.load());
}
BENCHMARK(BM_RefreshCallback);

}  // namespace

BENCHMARK_MAIN();
