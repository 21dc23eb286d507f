// PST sources on the real sample files: adding by drop and by the file dialog, statuses, removal, and the
// races between loads, removals and the nested work of event handlers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "api/pst_sources.hpp"
#include "captured_log.hpp"
#include "headless_harness.hpp"
#include "samples.hpp"
#include "util/logging.hpp"
#include "util/open_file_limit.hpp"

namespace velmor::api {
namespace {

using test::HeadlessHarness;
using test::sample_path;
using Json = nlohmann::ordered_json;
using Status = RootServerStateSidepanelSource::Status;

std::string drop_action(const std::vector<std::filesystem::path>& paths) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& p : paths) files.push_back(p.string());
  return nlohmann::json{{"t", "loadPstFilesFromDragAndDrop"}, {"c", {{"filePaths", files}}}}.dump();
}

Json row_of(const Json& state, const std::filesystem::path& path) {
  for (const auto& row : state.at(Json::json_pointer("/sidepanel/content/c/sources"))) {
    if (row["path"] == path.string()) return row;
  }
  return nullptr;
}

std::optional<util::Uuid> pst_uuid_of(const HeadlessHarness& h, const std::filesystem::path& path) {
  std::shared_lock lock(h.root()->lock);
  for (const auto& [uuid, pst] : h.root()->state.psts) {
    if (same_path(pst.path(), path)) return uuid;
  }
  return std::nullopt;
}

TEST(PstSources, DroppingTwoSamplesAndANonPst) {
  HeadlessHarness h;
  const auto good1 = sample_path("pstsdk-sample1.pst");
  const auto good2 = sample_path("tika-various-bodies.pst");
  const auto bad = sample_path("aspose-mbox-not-pst.pst");

  // All three show loading together before any opens: look at the page state on the first refresh.
  std::optional<Json> at_first_refresh;
  std::atomic<std::size_t> refreshes{0};
  const RootRefresh refresh = [&] {
    if (refreshes++ == 0) at_first_refresh = get_web_page_state(h.root());
  };
  std::vector<std::string> sent;
  std::vector<std::string> mainpanel_at_send;  // stored, not yet taken in by the sub-states
  std::mutex sent_mutex;
  const RootEventSender sender = [&](const ServerEvent& e) {
    {
      std::lock_guard lock(sent_mutex);
      sent.push_back(debug_text(e));
      mainpanel_at_send.push_back(get_web_page_state(h.root())["mainpanel"]["t"]);
    }
    h.send(e);
  };
  load_pst_files(RootContext{h.root(), refresh, sender, nullptr}, {good1, bad, good2});

  ASSERT_TRUE(at_first_refresh);
  for (const auto& p : {good1, good2, bad}) EXPECT_EQ(row_of(*at_first_refresh, p)["status"].dump(), R"({"t":"loading"})");
  EXPECT_EQ((*at_first_refresh)["mainpanel"]["t"], "home");  // no PST open yet

  // One refresh for the loading marks, one per stored PST, one for the failure.
  EXPECT_EQ(refreshes.load(), 4u);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(mainpanel_at_send, (std::vector<std::string>{"loading", "loading"}));

  const Json state = h.state();
  EXPECT_EQ(row_of(state, good1)["status"].dump(), R"({"t":"loaded"})");
  EXPECT_EQ(row_of(state, good2)["status"].dump(), R"({"t":"loaded"})");
  const Json failed = row_of(state, bad)["status"];
  EXPECT_EQ(failed["t"], "failedToLoad");
  EXPECT_EQ(failed["c"]["t"], "failedToReadHeader");
  EXPECT_EQ(failed["c"]["c"]["t"], "headerBadFAMapValid");
  EXPECT_EQ(state["mainpanel"]["t"], "inbox");

  std::shared_lock lock(h.root()->lock);
  EXPECT_EQ(h.root()->state.psts.size(), 2u);
  for (const auto& p : {good1, good2}) {
    const auto uuid = h.root()->state.uuid_ledger.get_pst_uuid(util::UuidLedgerPstAddress{p});
    ASSERT_TRUE(h.root()->state.psts.contains(uuid));
    EXPECT_EQ(h.root()->state.psts.at(uuid).path(), p);
  }
}

TEST(PstSources, DropThroughTheActionCountsRefreshesAndEvents) {
  HeadlessHarness h;
  const auto path = sample_path("pstsdk-sample1.pst");
  const auto refreshes = h.dispatch(drop_action({path}));
  ASSERT_TRUE(refreshes);
  EXPECT_EQ(refreshes->action, 2u);  // loading, stored
  // Loaded; the inbox rebuilt from the changed forest; the participants', the timeline's and the headlines' checks.
  EXPECT_EQ(refreshes->events, 5u);
  const auto uuid = pst_uuid_of(h, path);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(h.events(), (std::vector<std::string>{"PstFileHasBeenAdded { pst_uuid: " + uuid->to_string() +
                                                      ", file_path: \"" + path.string() + "\" }",
                                                  "FilteredUuidForestHasChanged"}));

  // Adding it again reuses its uuid and replaces the PST.
  ASSERT_TRUE(h.dispatch(drop_action({path})));
  EXPECT_EQ(pst_uuid_of(h, path), uuid);
  EXPECT_EQ(row_of(h.state(), path)["status"].dump(), R"({"t":"loaded"})");
  EXPECT_EQ(h.events().size(), 4u);
  std::shared_lock lock(h.root()->lock);
  EXPECT_EQ(h.root()->state.psts.size(), 1u);
  EXPECT_EQ(h.root()->state.sidepanel.sources.size(), 1u);
}

TEST(PstSources, EmptyDropAndTheFileDialog) {
  HeadlessHarness h;
  const auto empty = h.dispatch(R"({"t": "loadPstFilesFromDragAndDrop", "c": {"filePaths": []}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->action, 1u);

  h.platform().set_picked_files(std::nullopt);  // cancelled
  const auto cancelled = h.dispatch(R"({"t": "loadPstFilesFromFileExplorer"})");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->action, 0u);
  EXPECT_EQ(h.platform().pick_files_calls(), std::vector<bool>{true});

  const auto path = sample_path("pstsdk-test-unicode.pst");
  h.platform().set_picked_files(std::vector<std::filesystem::path>{path});
  const auto picked = h.dispatch(R"({"t": "loadPstFilesFromFileExplorer"})");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->action, 2u);
  EXPECT_EQ(row_of(h.state(), path)["status"].dump(), R"({"t":"loaded"})");
}

TEST(PstSources, RemovalForgetsThePstAndItsUuids) {
  HeadlessHarness h;
  const auto good = sample_path("pstsdk-sample1.pst");
  const auto missing = h.vault_home() / "no-such-file.pst";
  ASSERT_TRUE(h.dispatch(drop_action({good, missing})));
  EXPECT_EQ(row_of(h.state(), missing)["status"].dump(), R"({"t":"failedToLoad","c":{"t":"fileNotFound"}})");
  const auto uuid = pst_uuid_of(h, good);
  ASSERT_TRUE(uuid);
  // Something minted for the PST: it must be forgotten with it.
  api::UuidLedgerFolderAddress folder{*uuid, file_format::pst::utf8::ndb::NodeId{0x122}};
  const auto folder_uuid = h.root()->state.uuid_ledger.folder_ledger.get_uuid(folder);

  // Removing the failed source removes only its row.
  const auto removed_failed = h.dispatch(nlohmann::json{{"t", "removePstFile"}, {"c", {{"path", missing.string()}}}}.dump());
  ASSERT_TRUE(removed_failed);
  EXPECT_EQ(removed_failed->action, 1u);
  EXPECT_EQ(row_of(h.state(), missing), nullptr);
  EXPECT_EQ(h.events().size(), 2u);  // the addition and its forest change

  // The path written with a doubled separator is the same source.
  std::string other_spelling = good.string();
  other_spelling.insert(other_spelling.rfind('/'), "/");
  const auto removed = h.dispatch(nlohmann::json{{"t", "removePstFile"}, {"c", {{"path", other_spelling}}}}.dump());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->action, 1u);
  const auto events = h.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "PstFileHasBeenRemoved { pst_uuid: " + uuid->to_string() + " }");
  EXPECT_EQ(events[3], "FilteredUuidForestHasChanged");
  const Json state = h.state();
  EXPECT_EQ(row_of(state, good), nullptr);
  EXPECT_EQ(state["mainpanel"]["t"], "home");
  EXPECT_FALSE(pst_uuid_of(h, good));
  EXPECT_FALSE(h.root()->state.uuid_ledger.folder_ledger.get_address(folder_uuid));
  EXPECT_NE(h.root()->state.uuid_ledger.get_pst_uuid(util::UuidLedgerPstAddress{good}), *uuid);

  // Removing a path that is nothing only refreshes.
  const auto nothing = h.dispatch(R"({"t": "removePstFile", "c": {"path": "/nowhere.pst"}})");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->action, 1u);
}

// A named pipe without a writer and a character device are no PST: each fails at once (the open neither waits
// for a writer nor reads the endless device) and the good file beside them is shown in the inbox.
TEST(PstSources, ANamedPipeAndADeviceFailWithoutBlockingTheOthers) {
  HeadlessHarness h;
  const auto good = sample_path("pstsdk-sample1.pst");
  const auto pipe = h.vault_home() / "pipe.pst";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::filesystem::path device = "/dev/zero";
  ASSERT_TRUE(h.dispatch(drop_action({pipe, good, device})));

  const Json state = h.state();
  for (const auto& p : {pipe, device}) {
    EXPECT_EQ(row_of(state, p)["status"].dump(), R"({"t":"failedToLoad","c":{"t":"fileNotFound"}})") << p;
  }
  EXPECT_EQ(row_of(state, good)["status"].dump(), R"({"t":"loaded"})");
  EXPECT_EQ(state["mainpanel"]["t"], "inbox");
  EXPECT_NE(state["mainpanel"].dump().find("pstsdk-sample1.pst"), std::string::npos);  // its folder tree
  std::shared_lock lock(h.root()->lock);
  EXPECT_EQ(h.root()->state.psts.size(), 1u);
}

// A file name that is not UTF-8 is listed with U+FFFD; the page sends that text back, and it removes the
// source and its PST, and nothing that is listed under another text.
TEST(PstSources, APathThatIsNotUtf8IsRemovedByItsListedText) {
  HeadlessHarness h;
  const auto latin1 = h.vault_home() / "caf\xE9.pst";
  const auto utf8 = h.vault_home() / "caf\xC3\xA9.pst";
  std::filesystem::copy_file(sample_path("pstsdk-sample1.pst"), latin1);
  std::filesystem::copy_file(sample_path("pstsdk-sample1.pst"), utf8);
  load_pst_files(RootContext{h.root(), [] {}, [&](const ServerEvent& e) { h.send(e); }, nullptr}, {latin1, utf8});

  const std::string listed = (h.vault_home() / "caf\xEF\xBF\xBD.pst").string();
  const Json before = h.state();
  EXPECT_EQ(row_of(before, listed)["status"].dump(), R"({"t":"loaded"})");
  EXPECT_EQ(row_of(before, utf8)["status"].dump(), R"({"t":"loaded"})");
  const auto uuid = pst_uuid_of(h, latin1);
  ASSERT_TRUE(uuid);

  const std::size_t events_before = h.events().size();
  const auto removed = h.dispatch(Json{{"t", "removePstFile"}, {"c", {{"path", row_of(before, listed)["path"]}}}}.dump());
  ASSERT_TRUE(removed);
  const Json after = h.state();
  EXPECT_EQ(row_of(after, listed), nullptr);
  EXPECT_FALSE(pst_uuid_of(h, latin1));
  const auto events = h.events();
  ASSERT_GT(events.size(), events_before);
  EXPECT_EQ(events[events_before], "PstFileHasBeenRemoved { pst_uuid: " + uuid->to_string() + " }");
  // The file whose name is UTF-8 stays.
  EXPECT_EQ(row_of(after, utf8)["status"].dump(), R"({"t":"loaded"})");
  EXPECT_TRUE(pst_uuid_of(h, utf8));
}

// Every loaded PST keeps its file open. With the soft limit of open files raised to the hard limit (as the
// program does at start-up), more PSTs load than the lowered soft limit would have let open; once the limit
// is reached, a further file fails as too many open files, not as a missing file.
TEST(PstSources, LoadsMorePstsThanTheSoftLimitOfOpenFiles) {
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  constexpr rlim_t kLowered = 256;
  constexpr std::size_t kPsts = 320;
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 2 * kPsts) GTEST_SKIP() << "hard limit too low";
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{original};

  HeadlessHarness h;
  struct rlimit lowered = original;
  lowered.rlim_cur = kLowered;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::uint64_t raised = util::raise_open_file_limit();
  EXPECT_GT(raised, 2 * kPsts);

  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < kPsts; ++i) {
    paths.push_back(h.vault_home() / ("copy" + std::to_string(i) + ".pst"));
    std::filesystem::create_symlink(sample_path("pstsdk-sample1.pst"), paths.back());
  }
  const RootContext context{h.root(), [] {}, [&](const ServerEvent& e) { h.send(e); }, nullptr};
  load_pst_files(context, paths);
  {
    std::shared_lock lock(h.root()->lock);
    EXPECT_EQ(h.root()->state.psts.size(), kPsts);
  }
  const Json state = h.state();
  EXPECT_EQ(row_of(state, paths.front())["status"].dump(), R"({"t":"loaded"})");
  EXPECT_EQ(row_of(state, paths.back())["status"].dump(), R"({"t":"loaded"})");

  // Back to the lowered limit, now below the files held open: the next file cannot be opened.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto one_more = h.vault_home() / "one-more.pst";
  std::filesystem::create_symlink(sample_path("pstsdk-sample1.pst"), one_more);
  load_pst_files(context, {one_more});
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(row_of(h.state(), one_more)["status"].dump(), R"({"t":"failedToLoad","c":{"t":"tooManyOpenFiles"}})");
}

// Adding and removing one path at the same time, many times: whatever the interleaving, the path is listed
// at most once, never as loaded without its PST, and an open PST is always under the uuid the ledger gives
// its path.
TEST(PstSources, ConcurrentAddAndRemoveOfOnePathStayConsistent) {
  HeadlessHarness h;
  const auto path = sample_path("pstsdk-sample1.pst");
  for (int round = 0; round < 40; ++round) {
    std::thread adder([&] { (void)h.dispatch(drop_action({path})); });
    std::thread remover([&] {
      (void)h.dispatch(nlohmann::json{{"t", "removePstFile"}, {"c", {{"path", path.string()}}}}.dump());
    });
    adder.join();
    remover.join();

    std::shared_lock lock(h.root()->lock);
    const auto& state = h.root()->state;
    std::vector<util::Uuid> open;
    for (const auto& [uuid, pst] : state.psts) {
      if (same_path(pst.path(), path)) open.push_back(uuid);
    }
    ASSERT_LE(open.size(), 1u) << "round " << round;
    ASSERT_LE(state.sidepanel.sources.size(), 1u);
    const auto source = state.sidepanel.sources.find(path);
    if (source != state.sidepanel.sources.end() && source->second.status == Status::Loaded) {
      ASSERT_EQ(open.size(), 1u) << "round " << round;
    }
    if (!open.empty()) {
      ASSERT_EQ(state.uuid_ledger.get_pst_uuid(util::UuidLedgerPstAddress{path}), open[0]) << "round " << round;
    }
  }
}

// Event handlers of sub-states do parallel work while they hold the root read lock. The load's work pool
// must not hand such a waiting thread a sibling load, which would block on the write lock held off by that
// very thread.
TEST(PstSources, NestedParallelWorkUnderTheLockDoesNotDeadlockLoading) {
  HeadlessHarness h;
  test::TempFolder folder;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 400; ++i) {
    paths.push_back(folder.path() / ("copy-" + std::to_string(i) + ".pst"));
    std::filesystem::create_symlink(sample_path(i % 2 == 0 ? "pstsdk-sample1.pst" : "tika-various-bodies.pst"),
                                    paths.back());
  }
  const RootEventSender sender = [&](const ServerEvent& e) {
    {
      std::shared_lock lock(h.root()->lock);
      // Enough items, each with a little work, that the thread waits for helpers and would steal meanwhile.
      std::atomic<std::uint64_t> sum{0};
      tbb::parallel_for(0, 256, [&](int i) {
        std::uint64_t local = 0;
        for (int k = 0; k < 20'000; ++k) local += static_cast<std::uint64_t>(k ^ i);
        sum += local;
      });
    }
    h.send(e);
  };
  load_pst_files(RootContext{h.root(), [] {}, sender, nullptr}, paths);
  std::shared_lock lock(h.root()->lock);
  EXPECT_EQ(h.root()->state.psts.size(), paths.size());
}


TEST(PstSources, LoadingWritesItsDebugLines) {
  HeadlessHarness h;
  const auto path = sample_path("pstsdk-sample1.pst");
  const std::string log = test::log_of("debug", [&] { (void)h.dispatch(drop_action({path})); });

  const std::string quoted = "\\\"" + path.string() + "\\\"";  // the path's debug text, escaped in the field
  for (const std::string& expected : {
           "function=\"dispatch_web_page_action\" action=\"LoadPstFilesFromDragAndDrop { file_paths: [" + quoted + "] }\"",
           "function=\"load_pst_files\" file_paths=\"[" + quoted + "]\"",
           "function=\"add_pst_file\" file_path=\"" + quoted + "\"",
           std::string("function=\"add_pst_file\" statement=\"send_server_event\""),
       }) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
  }
}

}  // namespace
}  // namespace velmor::api
