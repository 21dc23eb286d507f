/*
 * Runs the pop-up that writes a compacted copy of a loaded PST, optionally without its red
 * messages. A page action leads to select_pst, which asks for a destination, publishes a Loading
 * content and runs the export as a stage whose outcome becomes Success or Error. While it runs,
 * Loader updates an ExportProgress shared with the pop-up's state, and get_web_page_state reads
 * those counters. The state itself is changed under the root's write lock, while the counters are
 * atomics that need no lock. The export id decides whether a finished export may still store its
 * result.
 */
#include "api/exporters_pst_compressor/exporters_pst_compressor.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/common.hpp"
#include "api/error_json.hpp"
#include "api/platform.hpp"
#include "api/stage.hpp"
#include "api/server_event.hpp"
#include "api/web_page_action.hpp"
#include "file_format/pst/utf8/pst_mapper/compaction.hpp"
#include "util/new_file.hpp"
#include "util/try.hpp"

namespace velmor::api::exporters_pst_compressor {

namespace fs = std::filesystem;
namespace pst = file_format::pst;
namespace ndb = file_format::pst::utf8::ndb;
namespace pst_mapper = file_format::pst::utf8::pst_mapper;
using Content = ExportersPstCompressorServerStateContent;
using Json = nlohmann::ordered_json;

// ---- progress ------------------------------------------------------------------------------------------

Loader::Loader(std::shared_ptr<ExportProgress> progress, RootRefresh refresh, std::chrono::nanoseconds pace)
    : progress_(std::move(progress)), refresh_(std::move(refresh)), pace_(pace) {}

void Loader::set_root_nodes_count(std::size_t count) {
  // Relaxed order is enough, since the counters are just numbers to show and no other data is
  // published through them. The total has to be set before the nodes are counted, or the last node
  // is not recognised.
  progress_->total.store(count, std::memory_order_relaxed);
  refresh_if_shown();
}

void Loader::one_root_node_is_processed() {
  // fetch_add returns the value before the addition, hence the extra 1.
  const std::uint64_t done = progress_->done.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool last = done == progress_->total.load(std::memory_order_relaxed);
  // Refreshes are spaced by pace_, but the last node bypasses the wait. Otherwise a quick finish
  // could leave the page showing a count short of the total.
  if (last || std::chrono::steady_clock::now() - last_refresh_ >= pace_) refresh_if_shown();
}

void Loader::context_copied_as_read(std::string_view line) {
  // Line and newline go out in one fwrite, so another thread's output cannot fall between them.
  // The explicit length also keeps any NUL in the line.
  const std::string text = std::string(line) + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Loader::refresh_if_shown() {
  last_refresh_ = std::chrono::steady_clock::now();
  // Once set_content has replaced the Loading content, shown is false and the export goes on
  // counting without refreshing the page.
  if (progress_->shown.load(std::memory_order_relaxed)) refresh_();
}

// ---- the file work ------------------------------------------------------------------------------------

namespace {

PstMapperError io_error(const util::TSIoError& error) { return PstMapperError::io(error); }

// The hidden file the copy is written to, created exclusively beside the destination (a fresh name when one
// is taken), and removed again unless it was moved into place.
class StagedFile {
 public:
  static PstMapperResult<std::pair<StagedFile, pst_mapper::PstFileWriter>> create(const fs::path& destination) {
    for (int attempt = 0;; ++attempt) {
      fs::path path = util::staging_path_beside(destination);
      auto writer = pst_mapper::PstFileWriter::create_new(path);
      // The StagedFile is built after the creation has succeeded. Built earlier, its destructor
      // would delete a file that already had this name and belongs to someone else.
      if (writer) return std::pair{StagedFile(std::move(path)), std::move(*writer)};
      // The kind is tested first because std::get throws when the payload holds another
      // alternative.
      const bool taken = writer.error().kind == PstMapperError::Kind::Io &&
                         std::get<pst_mapper::PstMapperIoError>(writer.error().payload).kind == "AlreadyExists";
      // Attempts 0 to 8 allow nine names in all. An error other than a taken name is returned at
      // once, as a fresh name would not cure it.
      if (!taken || attempt == 8) return std::unexpected(writer.error());
    }
  }

  // The exchange leaves the source with an empty path, which its destructor skips. A plain move
  // leaves the source path unspecified, and the file could then be removed while the new owner
  // still uses it.
  StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // escape a destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }

  // Gives the file the destination's name; it is then no longer removed.
  PstMapperResult<void> move_to(const fs::path& destination) {
    if (auto moved = util::move_into_place(path_, destination); !moved) return std::unexpected(io_error(moved.error()));
    // Cleared after a successful move only; when the move fails, the path stays and the destructor
    // removes the staged file.
    path_.clear();
    return {};
  }

 private:
  explicit StagedFile(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

PstMapperResult<void> write_compacted_copy(const fs::path& source, const fs::path& destination,
                                           const std::unordered_set<NodeId>& red_node_ids, PstMapperLoader& loader) {
  // Declared outside the callback so that it owns the staged file until this function returns. Any
  // early return after the file was created therefore removes the partial copy.
  std::optional<StagedFile> file;
  const auto create = [&]() -> PstMapperResult<pst_mapper::PstFileWriter> {
    // A taken destination is refused before a staged file is created.
    if (auto free = util::check_name_is_free(destination); !free) return std::unexpected(io_error(free.error()));
    VELMOR_TRY(staged, StagedFile::create(destination));
    file.emplace(std::move(staged.first));
    return std::move(staged.second);
  };
  if (auto written = pst_mapper::compact_pst_file(source, create, red_node_ids, loader); !written) return written;
  // Dereferencing file relies on compact_pst_file having called create before it reports success.
  return file->move_to(destination);
}

// ---- the pop-up's state ---------------------------------------------------------------------------------

void ExportersPstCompressorServerState::set_content(Content next) {
  // The replaced export is not stopped. Its progress is merely marked as not shown, so its loader
  // no longer refreshes a page that displays something else.
  if (auto* loading = std::get_if<Content::Loading>(&content.value)) {
    loading->progress->shown.store(false, std::memory_order_relaxed);
  }
  content = std::move(next);
}

namespace {

using Place = ExportersPstCompressorPlace;

template <class Change>
void write_then_refresh(const RootContext& context, Change&& change) {
  // The api:: qualifier selects the shared template; the bare name would find this wrapper first.
  api::write_then_refresh<Place>(context, [&](Place& place) { change(place.exporters_pst_compressor); });
}

}  // namespace

void ExportersPstCompressorServerState::dispatch_web_page_action(const RootContext& context,
                                                                 const WebPageAction& action) {
  using A = WebPageAction;
  if (action.get<A::OpenPopUp>()) {
    write_then_refresh(context, [](auto& s) {
      s.set_content({Content::Initial{}});
      s.should_delete_red_messages = false;
    });
  } else if (action.get<A::ExportersPstCompressorRestart>()) {
    // Restart keeps the should_delete_red_messages choice, whereas opening the pop-up clears it.
    write_then_refresh(context, [](auto& s) { s.set_content({Content::Initial{}}); });
  } else if (const auto* set = action.get<A::ExportersPstCompressorSetShouldDeleteRedMessages>()) {
    write_then_refresh(context, [flag = set->should_delete_red_messages](auto& s) { s.should_delete_red_messages = flag; });
  } else if (const auto* select = action.get<A::ExportersPstCompressorSelectPst>()) {
    select_pst(context, select->pst_uuid);
  }
}

void ExportersPstCompressorServerState::on_server_event(const RootContext& context, const ServerEvent& event) {
  if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    std::string file_name;
    {
      // The name is copied out in its own scope so that the read lock is released before the write
      // lock is taken. Asking for the write lock while still holding the read lock would block
      // forever.
      const auto place = read_place<Place>(context.root);
      const auto found = place->psts.find(added->pst_uuid);
      // The PST may have been removed again before this event is handled, and then there is
      // nothing to list.
      if (found == place->psts.end()) return;
      file_name = pst_display_name(found->second.path());
    }
    // A repeated event for the same uuid replaces the entry instead of adding a second one.
    write_place<Place>(context.root)->exporters_pst_compressor.psts.insert_or_assign(
        added->pst_uuid, ExportersPstCompressorServerStatePst{std::move(file_name), added->pst_uuid});
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    write_place<Place>(context.root)->exporters_pst_compressor.psts.erase(removed->pst_uuid);
  }
}

Json ExportersPstCompressorServerState::get_web_page_state(const Place&) const {
  return std::visit(
      [this](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Content::Initial>) {
          std::vector<const ExportersPstCompressorServerStatePst*> sorted;
          sorted.reserve(psts.size());
          // Sorting pointers avoids copying the entries. They point into psts, which must not
          // change while the list is built.
          for (const auto& [uuid, entry] : psts) sorted.push_back(&entry);
          // Byte order (std::string compares as unsigned bytes), a proper prefix first.
          std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->file_name < b->file_name; });
          Json list = Json::array();
          for (const auto* entry : sorted) {
            list.push_back({{"pstUuid", entry->pst_uuid.to_string()}, {"fileName", entry->file_name}});
          }
          return tagged("initial", {{"psts", std::move(list)}, {"shouldDeleteRedMessages", should_delete_red_messages}});
        } else if constexpr (std::is_same_v<T, Content::Loading>) {
          // The two counters are loaded separately, so during an export they may come from
          // slightly different moments.
          return tagged("loading", {{"total", c.progress->total.load(std::memory_order_relaxed)},
                                    {"done", c.progress->done.load(std::memory_order_relaxed)}});
        } else if constexpr (std::is_same_v<T, Content::Error>) {
          return tagged("error", {{"error", to_json(c.error)}});
        } else {
          // This branch takes whatever the tests above do not name, so a new content type needs
          // its own branch or the page is told "success".
          return tagged("success");
        }
      },
      content.value);
}

// ---- the export -----------------------------------------------------------------------------------------

void ExportersPstCompressorServerState::select_pst(const RootContext& context, const util::Uuid& pst_uuid,
                                                   const CopyWriter& write) {
  // The path is copied so that no lock is held while the save dialog waits for the user.
  fs::path source;
  {
    const auto place = read_place<Place>(context.root);
    const auto found = place->psts.find(pst_uuid);
    if (found == place->psts.end()) return;
    source = found->second.path();
  }

  // The dialog: no answer leaves everything as it was.
  if (!context.platform) return;
  const std::optional<fs::path> destination = context.platform->pick_save_path(kProposedFileName);
  if (!destination || destination->empty()) return;

  // The export is a stage whose version is its id: it starts as the newest export, and its result is stored
  // only while no newer export has started (that one owns the pop-up then).
  struct Input {
    std::shared_ptr<ExportProgress> progress;
    std::unordered_set<NodeId> red_node_ids;
  };
  // Ownership is shared between the pop-up's content and the running export, so the loader can
  // keep counting after the content has been replaced.
  std::shared_ptr<ExportProgress> progress;
  {
    auto place = write_place<Place>(context.root);
    auto& self = place->exporters_pst_compressor;
    // Raising the id under the write lock gives each export its own number, even when two start
    // close together.
    progress = std::make_shared<ExportProgress>(++self.last_export_id);
    self.set_content({Content::Loading{progress}});
  }
  // Comes after the write lock is released and before the long work, so the page can show the
  // loading view meanwhile.
  context.refresh();

  const bool stored = run_stage<Place>(
      *context.root,
      [&](const Place& place) {
        // The flag and the marks are read once, now: later changes do not touch a running export.
        Input input{progress, {}};
        // With the flag off the set stays empty, so no node is marked for removal.
        if (place.exporters_pst_compressor.should_delete_red_messages) {
          const auto red = place.red_or_blue_classifier.get_red_message_uuids(pst_uuid);
          // A PST without a set of red messages counts as having none.
          for (const auto& message_uuid : red.value_or(std::unordered_set<util::Uuid>{})) {
            // Marks are kept by uuid but the compaction works on node ids, so each one is looked
            // up in the ledger; a uuid without an address is skipped.
            if (const auto address = place.uuid_ledger.message_ledger.get_address(message_uuid)) {
              input.red_node_ids.insert(address->nid);
            }
          }
        }
        return std::optional(std::move(input));
      },
      [&](const Input& input) {
        Loader loader(input.progress, context.refresh);
        // A failed write is a result too: the optional is filled either way, so the error can
        // reach the last callback and be shown.
        return std::optional(write(source, *destination, input.red_node_ids, loader));
      },
      [](const Place& place, const Input& input) {
        // If export 1 finishes after export 2 has started, last_export_id is 2 and the result of 1
        // is dropped. Going back to the initial view does not raise the id, so a running export
        // still delivers its result then.
        return place.exporters_pst_compressor.last_export_id == input.progress->export_id ? StageCheck::Store
                                                                                          : StageCheck::Drop;
      },
      [](Place& place, const Input&, PstMapperResult<void> written) {
        auto& self = place.exporters_pst_compressor;
        if (written) {
          self.set_content({Content::Success{}});
        } else {
          // The mapper's error is wrapped in a PstError, and the page receives it nested under
          // that error's "c".
          self.set_content({Content::Error{pst::PstError::failed_to_map_pst(written.error())}});
        }
      });
  // A dropped result changed nothing in the state, so there is nothing new to show.
  if (stored) context.refresh();
}

}  // namespace velmor::api::exporters_pst_compressor
