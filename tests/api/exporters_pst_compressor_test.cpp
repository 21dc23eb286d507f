// The compactor pop-up and its export: the listed PSTs, the pop-up's actions, the save dialog, the red
// messages handed to the copy, the progress the page sees, two exports that overlap, and the file work (the
// source checks, an existing destination, and never a file left under the chosen name after a failure).
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/error_json.hpp"
#include "api/exporters_pst_compressor/exporters_pst_compressor.hpp"
#include "api/root.hpp"
#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "crafted_pst.hpp"
#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = file_format::pst::utf8::ndb;
using api::exporters_pst_compressor::CopyWriter;
using api::exporters_pst_compressor::ExportersPstCompressorServerState;
using api::exporters_pst_compressor::ExportProgress;
using api::exporters_pst_compressor::Loader;
using api::exporters_pst_compressor::NodeId;
using api::exporters_pst_compressor::PstMapperError;
using api::exporters_pst_compressor::PstMapperLoader;
using api::exporters_pst_compressor::PstMapperResult;
using api::exporters_pst_compressor::write_compacted_copy;
using Json = nlohmann::ordered_json;
using util::Uuid;

const std::string kSample = "tika-various-bodies.pst";  // one folder, "tmp", with four messages

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A harness with the compactor pop-up open and the given PST files added.
class Compactor {
 public:
  explicit Compactor(const std::vector<fs::path>& files = {sample_path(kSample)}) {
    for (const auto& file : files) drop_file(h, file);
    open();
  }

  void open() { (void)h.dispatch(R"({"t": "openPopUp", "c": {"popUp": {"t": "exportersPstCompressor"}}})"); }
  Json pop_up() const { return h.state()["popUp"]["c"]; }

  Uuid pst(std::size_t index = 0) const {
    return *Uuid::parse(pop_up()["c"]["psts"][index]["pstUuid"].get<std::string>());
  }

  api::RootContext context(std::function<void()> refresh = [] {}) {
    return api::RootContext{h.root(), std::move(refresh), [](const api::ServerEvent&) {},
                            std::shared_ptr<api::Platform>(&h.platform(), [](api::Platform*) {})};
  }

  // Starts the export of `pst` as the page does, the copy done by `write`; the refreshes it asked for.
  std::size_t select(const Uuid& pst, const CopyWriter& write) {
    std::size_t refreshes = 0;
    ExportersPstCompressorServerState::select_pst(context([&refreshes] { ++refreshes; }), pst, write);
    return refreshes;
  }

  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    const Json state = pop_up();
    for (const auto& p : state["c"]["psts"]) names.push_back(p["fileName"].get<std::string>());
    return names;
  }

  std::size_t set_delete_red(bool on) {
    const auto r = h.dispatch(Json{{"t", "exportersPstCompressorSetShouldDeleteRedMessages"},
                                   {"c", {{"shouldDeleteRedMessages", on}}}}
                                  .dump());
    return r ? r->action : 99;
  }

  // The listed messages of the selected folder (the inbox selects the sample's one folder when it is added).
  std::vector<Uuid> messages() const {
    std::vector<Uuid> out;
    const Json state = h.state();
    for (const auto& m : state["mainpanel"]["c"]["selectedFolder"]["content"]["c"]["messages"]) {
      out.push_back(*Uuid::parse(m["uuid"].get<std::string>()));
    }
    return out;
  }
  void mark(const Uuid& message, const char* color) {
    (void)h.dispatch(
        Json{{"t", "inboxChangeMessageColor"}, {"c", {{"messageUuid", message.to_string()}, {"color", {{"t", color}}}}}}
            .dump());
  }
  NodeId nid(const Uuid& message) const {
    std::shared_lock lock(h.root()->lock);
    return h.root()->state.uuid_ledger.message_ledger.get_address(message)->nid;
  }

  HeadlessHarness h;
};

// A copy that does no file work: it records what it was handed and succeeds.
struct RecordingCopy {
  std::vector<fs::path> sources, destinations;
  std::vector<std::unordered_set<NodeId>> red;
  CopyWriter writer() {
    return [this](const fs::path& s, const fs::path& d, const std::unordered_set<NodeId>& r, PstMapperLoader&) {
      sources.push_back(s);
      destinations.push_back(d);
      red.push_back(r);
      return PstMapperResult<void>{};
    };
  }
};

// ---- the pop-up's own state -----------------------------------------------------------------------------

TEST(CompactorPopUp, ListsTheLoadedPstsByFileNameBytesAndFollowsRemovals) {
  TempFolder folder;
  // A capital letter sorts before a small one, and a name before every longer name that begins with it.
  for (const char* name : {"a.pst.old", "a.pst", "Z.pst"}) fs::copy_file(sample_path(kSample), folder.path() / name);
  Compactor c({folder.path() / "a.pst.old", folder.path() / "a.pst", folder.path() / "Z.pst"});
  EXPECT_EQ(c.file_names(), (std::vector<std::string>{"Z.pst", "a.pst", "a.pst.old"}));
  EXPECT_EQ(c.pop_up()["c"]["psts"][0].dump().find(R"({"pstUuid":")"), 0U) << "keys in order";

  remove_file(c.h, folder.path() / "a.pst");
  EXPECT_EQ(c.file_names(), (std::vector<std::string>{"Z.pst", "a.pst.old"}));
}

TEST(CompactorPopUp, ActionsSetTheFlagRestartAndReopen) {
  Compactor c;
  EXPECT_EQ(c.set_delete_red(true), 1U);
  EXPECT_EQ(c.pop_up()["c"]["shouldDeleteRedMessages"], true);

  // An error screen: restart goes back to the list and keeps the flag.
  TempFolder out;
  write_text(out.path() / "taken.pst", "keep");
  c.h.platform().set_save_path(out.path() / "taken.pst");
  (void)c.h.dispatch(Json{{"t", "exportersPstCompressorSelectPst"}, {"c", {{"pstUuid", c.pst().to_string()}}}}.dump());
  EXPECT_EQ(c.pop_up()["t"], "error");
  const auto restart = c.h.dispatch(R"({"t": "exportersPstCompressorRestart"})");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->action, 1U);
  EXPECT_EQ(c.pop_up()["t"], "initial");
  EXPECT_EQ(c.pop_up()["c"]["shouldDeleteRedMessages"], true);

  // Reopening the pop-up clears the flag.
  c.open();
  EXPECT_EQ(c.pop_up()["c"]["shouldDeleteRedMessages"], false);
}

// ---- the dialog and the red messages --------------------------------------------------------------------

TEST(CompactorExport, ACancelledDialogOrAnUnknownPstChangesNothingAndRefreshesNothing) {
  Compactor c;
  RecordingCopy copy;
  c.h.platform().set_save_path(std::nullopt);
  const std::string before = c.h.state_text();
  EXPECT_EQ(c.select(c.pst(), copy.writer()), 0U);
  EXPECT_EQ(c.h.platform().save_dialog_names(), (std::vector<std::string>{"untitled.pst"}));
  EXPECT_EQ(c.select(Uuid::new_v4(), copy.writer()), 0U);
  EXPECT_EQ(c.h.platform().save_dialog_names().size(), 1U) << "no dialog for a PST that is not loaded";
  EXPECT_EQ(c.h.state_text(), before);
  EXPECT_TRUE(copy.sources.empty());
}

TEST(CompactorExport, HandsTheCopyTheRedMessagesOnlyWhenAskedTo) {
  Compactor c;
  const auto messages = c.messages();
  ASSERT_GE(messages.size(), 2U);
  c.mark(messages[0], "red");
  c.mark(messages[1], "blue");
  c.set_delete_red(true);
  TempFolder out;
  c.h.platform().set_save_path(out.path() / "copy.pst");
  RecordingCopy copy;
  EXPECT_EQ(c.select(c.pst(), copy.writer()), 2U) << "loading, then the result";
  ASSERT_EQ(copy.red.size(), 1U);
  EXPECT_EQ(copy.sources[0], sample_path(kSample));
  EXPECT_EQ(copy.destinations[0], out.path() / "copy.pst");
  EXPECT_EQ(copy.red[0], std::unordered_set<NodeId>{c.nid(messages[0])}) << "the red message, not the blue one";
  EXPECT_EQ(c.pop_up().dump(), R"({"t":"success"})");
}

// Whole exports of the sample: what the copy holds and the progress the page saw last.
TEST(CompactorExport, TheCopyLeavesOutTheRedMessagesOnlyWhenAskedAndCountsEveryCopiedNode) {
  struct Case {
    const char* name;
    bool delete_red;
    bool mark;  // marks the first message red
    bool red_left_out;
  };
  const auto source = file_format::pst::Pst::open(sample_path(kSample));
  ASSERT_TRUE(source.has_value());
  const std::size_t n = source->node_btree().size();
  for (const Case& k : {Case{"flag off, marks ignored", false, true, false},
                        Case{"flag on, no red message", true, false, false},
                        Case{"flag on, one red message", true, true, true}}) {
    SCOPED_TRACE(k.name);
    Compactor c;
    const auto messages = c.messages();
    ASSERT_FALSE(messages.empty());
    if (k.mark) c.mark(messages[0], "red");
    c.set_delete_red(k.delete_red);
    TempFolder out;
    const fs::path destination = out.path() / "copy.pst";
    c.h.platform().set_save_path(destination);
    std::string last_loading;
    ExportersPstCompressorServerState::select_pst(c.context([&] {
      const Json now = c.pop_up();
      if (now["t"] == "loading") last_loading = now.dump();
    }), c.pst());
    ASSERT_EQ(c.pop_up().dump(), R"({"t":"success"})");
    const std::size_t copied = n - (k.red_left_out ? 1 : 0);
    EXPECT_EQ(last_loading, Json({{"t", "loading"}, {"c", {{"total", copied}, {"done", copied}}}}).dump());
    EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"copy.pst"});

    const auto written = file_format::pst::Pst::open(destination);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->node_btree().size(), copied);
    EXPECT_EQ(written->node_btree().contains(c.nid(messages[0])), !k.red_left_out);
    EXPECT_EQ(written->header().b_crypt_method.tag, ndb::HeaderBCryptMethod::Tag::Permute);
  }
}

// ---- progress -------------------------------------------------------------------------------------------

TEST(CompactorExport, ThePageSeesTheProgressWhileTheCopyRunsWithoutTheRootLock) {
  Compactor c;
  TempFolder out;
  c.h.platform().set_save_path(out.path() / "copy.pst");
  std::vector<std::string> seen;
  const CopyWriter write = [&](const fs::path&, const fs::path&, const std::unordered_set<NodeId>&,
                               PstMapperLoader& loader) -> PstMapperResult<void> {
    seen.push_back(c.pop_up().dump());  // the page state is built under the read lock: none may be held here
    loader.set_root_nodes_count(3);
    seen.push_back(c.pop_up().dump());
    for (int i = 0; i < 3; ++i) {
      loader.one_root_node_is_processed();
      seen.push_back(c.pop_up().dump());
    }
    return std::unexpected(PstMapperError(PstMapperError::Kind::BlockPayloadIsTooBig));
  };
  c.select(c.pst(), write);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"t":"loading","c":{"total":0,"done":0}})", R"({"t":"loading","c":{"total":3,"done":0}})",
                      R"({"t":"loading","c":{"total":3,"done":1}})", R"({"t":"loading","c":{"total":3,"done":2}})",
                      R"({"t":"loading","c":{"total":3,"done":3}})"}));
  EXPECT_EQ(c.pop_up().dump(),
            R"({"t":"error","c":{"error":{"t":"failedToMapPst","c":{"t":"blockPayloadIsTooBig"}}}})");
}

TEST(CompactorLoader, AsksForARefreshAtItsPaceAndOnlyWhileShown) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds pace;
    bool shown;
    std::size_t refreshes;
  };
  // 100,000 nodes: with a pace no run reaches, the count and the last node; with no pace, every call.
  for (const Case& k : {Case{"slow pace", std::chrono::hours(1), true, 2},
                        Case{"no pace", std::chrono::nanoseconds(0), true, 100'001},
                        Case{"not shown", std::chrono::nanoseconds(0), false, 0}}) {
    SCOPED_TRACE(k.name);
    auto progress = std::make_shared<ExportProgress>(1);
    progress->shown = k.shown;
    std::size_t refreshes = 0;
    Loader loader(progress, [&refreshes] { ++refreshes; }, k.pace);
    loader.set_root_nodes_count(100'000);
    for (int i = 0; i < 100'000; ++i) loader.one_root_node_is_processed();
    EXPECT_EQ(progress->done.load(), 100'000U);
    EXPECT_EQ(progress->total.load(), 100'000U);
    EXPECT_EQ(refreshes, k.refreshes);
  }
}

// ---- overlapping exports --------------------------------------------------------------------------------

TEST(CompactorExport, RestartingDuringAnExportStopsItsProgressButShowsItsResult) {
  Compactor c;
  TempFolder out;
  c.h.platform().set_save_path(out.path() / "copy.pst");
  std::size_t refreshes_after_restart = 0;
  std::size_t total_refreshes = 0;
  const CopyWriter write = [&](const fs::path&, const fs::path&, const std::unordered_set<NodeId>&,
                               PstMapperLoader& loader) -> PstMapperResult<void> {
    c.open();  // the user reopens the pop-up: the list again, the flag cleared
    EXPECT_EQ(c.pop_up()["t"], "initial");
    refreshes_after_restart = total_refreshes;
    loader.set_root_nodes_count(2);
    loader.one_root_node_is_processed();
    loader.one_root_node_is_processed();
    EXPECT_EQ(total_refreshes, refreshes_after_restart) << "progress nobody sees asks for no refresh";
    EXPECT_EQ(c.pop_up()["t"], "initial");
    return {};
  };
  ExportersPstCompressorServerState::select_pst(c.context([&] { ++total_refreshes; }), c.pst(), write);
  EXPECT_EQ(c.pop_up().dump(), R"({"t":"success"})");
}

TEST(CompactorExport, ASecondExportOwnsThePopUpAndTheFirstOneNeverWritesIt) {
  Compactor c;
  TempFolder out;
  c.h.platform().set_save_path(out.path() / "first.pst");
  RecordingCopy second;
  std::string while_second_ran;
  const CopyWriter first = [&](const fs::path&, const fs::path&, const std::unordered_set<NodeId>&,
                               PstMapperLoader& loader) -> PstMapperResult<void> {
    loader.set_root_nodes_count(10);
    loader.one_root_node_is_processed();
    // Meanwhile the user restarts and exports again; that export runs to its end.
    (void)c.h.dispatch(R"({"t": "exportersPstCompressorRestart"})");
    c.h.platform().set_save_path(out.path() / "second.pst");
    const CopyWriter second_write = [&](const fs::path& s, const fs::path& d, const std::unordered_set<NodeId>& r,
                                        PstMapperLoader& second_loader) -> PstMapperResult<void> {
      second_loader.set_root_nodes_count(4);
      loader.one_root_node_is_processed();  // the first export goes on counting
      while_second_ran = c.pop_up().dump();
      return second.writer()(s, d, r, second_loader);
    };
    c.select(c.pst(), second_write);
    loader.one_root_node_is_processed();
    return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  };
  c.select(c.pst(), first);
  EXPECT_EQ(while_second_ran, R"({"t":"loading","c":{"total":4,"done":0}})");
  EXPECT_EQ(c.pop_up().dump(), R"({"t":"success"})") << "the first export's failure is not shown over the second";
}

// ---- the file work --------------------------------------------------------------------------------------

struct NoProgress : PstMapperLoader {
  void set_root_nodes_count(std::size_t) override {}
  void one_root_node_is_processed() override {}
  void context_copied_as_read(std::string_view) override {}
};

// The sample with another encoding in its header (the header's checksums made again).
fs::path with_crypt_method(const fs::path& folder, ndb::HeaderBCryptMethod::Tag tag) {
  const fs::path copy = folder / "encoded.pst";
  fs::copy_file(sample_path(kSample), copy);
  auto source = file_format::pst::ByteSource::open_file(copy);
  auto reader = file_format::pst::ReadingHead::over_source(*source);
  auto header = ndb::Header::read(reader);
  EXPECT_TRUE(header.has_value());
  header->b_crypt_method.tag = tag;
  std::vector<std::uint8_t> bytes;
  header->write(bytes);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return copy;
}

TEST(CompactedCopy, RefusedSourcesAndAnExistingDestinationCreateNothing) {
  TempFolder sources;
  write_text(sources.path() / "not-a-pst.pst", std::string(4096, 'x'));
  const fs::path cyclic = with_crypt_method(sources.path(), ndb::HeaderBCryptMethod::Tag::Cyclic);
  struct Case {
    const char* name;
    fs::path source;
    bool destination_exists;
    std::string error;  // the error's page form, cut before its operating-system message
  };
  for (const Case& k : {
           Case{"missing source", sources.path() / "missing.pst", false, R"({"t":"io","c":{"kind":"NotFound")"},
           Case{"not a PST", sources.path() / "not-a-pst.pst", false, R"({"t":"ndbError","c":{"t":"header)"},
           Case{"cyclic encoding", cyclic, false, R"({"t":"ndbError","c":{"t":"bCryptMethodNotImplementedYet"}})"},
           Case{"existing destination", sample_path(kSample), true, R"({"t":"io","c":{"kind":"AlreadyExists")"},
       }) {
    SCOPED_TRACE(k.name);
    TempFolder out;
    const fs::path destination = out.path() / "copy.pst";
    if (k.destination_exists) write_text(destination, "keep");
    NoProgress loader;
    const auto written = write_compacted_copy(k.source, destination, {}, loader);
    ASSERT_FALSE(written.has_value());
    const std::string error = api::to_json(written.error()).dump();
    EXPECT_EQ(error.substr(0, k.error.size()), k.error) << error;
    EXPECT_EQ(folder_entries(out.path()), k.destination_exists ? std::vector<std::string>{"copy.pst"}
                                                               : std::vector<std::string>{});
    if (k.destination_exists) {
      EXPECT_EQ(read_text(destination), "keep");
    }
  }
}

// Sets the process's file size limit for its lifetime (writes beyond it fail with EFBIG instead of raising
// SIGXFSZ, which is ignored meanwhile), then puts both back.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*previous_)(int) = nullptr;
};

TEST(CompactedCopy, AWriteFailingMidCopyLeavesNoFileUnderTheChosenNameNorBesideIt) {
  // The new file cannot grow past its first allocation span: its writing fails part of the way through.
  TempFolder out;
  write_text(out.path() / "other.pst", "other");
  NoProgress loader;
  PstMapperResult<void> written;
  {
    FileSizeLimit limit(0x4400 + 0x3E000 / 2);
    written = write_compacted_copy(sample_path(kSample), out.path() / "copy.pst", {}, loader);
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(api::to_json(written.error()).dump().substr(0, 36), R"({"t":"io","c":{"kind":"FileTooLarge")");
  EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"other.pst"});
  EXPECT_EQ(read_text(out.path() / "other.pst"), "other");
}

// A source whose subnode tree lists itself (enron-lokay.pst with one block rewritten) is refused part of the
// way through the copy, with an error the page shows as it shows the others, and the staged copy goes.
TEST(CompactedCopy, ARefusedCopyLeavesNoFileUnderTheChosenNameNorBesideIt) {
  TempFolder sources;
  CraftedPst crafted(sample_path("enron-lokay.pst"));
  crafted.loop_subnode_tree(crafted.named_subnode_leaves(1, 3).front());
  crafted.save(sources.path() / "loop.pst");
  TempFolder out;
  write_text(out.path() / "other.pst", "other");
  NoProgress loader;
  const auto written = write_compacted_copy(sources.path() / "loop.pst", out.path() / "copy.pst", {}, loader);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(api::to_json(file_format::pst::PstError::failed_to_map_pst(written.error())).dump(),
            R"({"t":"failedToMapPst","c":{"t":"subnodeTreeLoops"}})");
  EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"other.pst"});
}

}  // namespace
}  // namespace velmor::test
