// The compactor pop-up: its screens (the choice of a PST, the copy's progress, its error or success) and the
// export that writes a compacted copy of a loaded PST as a new Unicode PST file, optionally without the
// messages marked red.
//
// An export never writes into the PST it reads: it reads the source again from its path and writes a file
// that did not exist before. The copy is written under a hidden name in the chosen folder and given the
// chosen name only once it is complete, never replacing a file; a failed export removes it, so no file is
// ever left half-written under the chosen name.
//
// Progress is counted in atomics that the page state reads: the node copy never takes the root lock, and it
// asks for a page refresh at most once per refresh tick (and for its last node). Each export gets an id;
// only the newest one started writes the pop-up's state, so two exports never mix their progress or results.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/loaded_psts.hpp"
#include "api/red_or_blue_classifier/red_or_blue_classifier.hpp"
#include "api/root_context.hpp"
#include "api/uuid_ledger.hpp"
#include "file_format/pst/pst_error.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"
#include "util/timing.hpp"
#include "util/uuid.hpp"

namespace velmor::api::exporters_pst_compressor {

using file_format::pst::utf8::ndb::NodeId;
using file_format::pst::utf8::pst_mapper::PstMapperError;
using file_format::pst::utf8::pst_mapper::PstMapperLoader;
using file_format::pst::utf8::pst_mapper::PstMapperResult;

inline constexpr std::string_view kProposedFileName = "untitled.pst";

// The progress of one export, shared by its loader (which counts) and the pop-up's loading state (which the
// page reads). `shown` is cleared when the pop-up stops showing this export's progress.
struct ExportProgress {
  explicit ExportProgress(std::uint64_t id) : export_id(id) {}
  const std::uint64_t export_id;
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> shown{true};
};

struct ExportersPstCompressorServerStateContent {
  struct Initial {};
  struct Loading {
    std::shared_ptr<ExportProgress> progress;
  };
  struct Error {
    file_format::pst::PstError error;
  };
  struct Success {};
  std::variant<Initial, Loading, Error, Success> value;
};

struct ExportersPstCompressorServerStatePst {
  std::string file_name;
  util::Uuid pst_uuid;
};

// The writer's progress interface for one export: counts into the export's progress and asks for a refresh
// when the count is announced, when the last node is copied, and otherwise at most once per `pace`, and
// only while the pop-up shows this export. Takes no lock.
class Loader final : public PstMapperLoader {
 public:
  Loader(std::shared_ptr<ExportProgress> progress, RootRefresh refresh,
         std::chrono::nanoseconds pace = util::kRefreshTick);
  void set_root_nodes_count(std::size_t count) override;
  void one_root_node_is_processed() override;
  // Writes the line on standard output as it is, apart from the log.
  void context_copied_as_read(std::string_view line) override;

 private:
  void refresh_if_shown();

  std::shared_ptr<ExportProgress> progress_;
  RootRefresh refresh_;
  std::chrono::nanoseconds pace_;
  std::chrono::steady_clock::time_point last_refresh_{};
};

// The file work of one export: opens the source read-only, reads its header (a source whose blocks use an
// encoding other than none or permute is refused here, before anything is created), checks that the
// destination's name is free, copies every node but the red ones into a hidden file beside the destination
// with the PST writer, finishes the new file and moves it to the destination. On failure the hidden file is
// removed and the destination never exists.
PstMapperResult<void> write_compacted_copy(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           const std::unordered_set<NodeId>& red_node_ids, PstMapperLoader& loader);

using CopyWriter = std::function<PstMapperResult<void>(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       const std::unordered_set<NodeId>& red_node_ids,
                                                       PstMapperLoader& loader)>;

struct ExportersPstCompressorPlace;

struct ExportersPstCompressorServerState {
  ExportersPstCompressorServerStateContent content;
  std::unordered_map<util::Uuid, ExportersPstCompressorServerStatePst> psts;
  bool should_delete_red_messages = false;
  // The id of the newest export started: an export's result is stored only while it is the newest (its
  // stage's version).
  std::uint64_t last_export_id = 0;

  // Replaces the content; the progress it showed, if any, is no longer shown.
  void set_content(ExportersPstCompressorServerStateContent next);

  // openPopUp, exportersPstCompressorRestart, exportersPstCompressorSetShouldDeleteRedMessages and
  // exportersPstCompressorSelectPst; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // PstFileHasBeenAdded and PstFileHasBeenRemoved; other events are ignored. Never refreshes.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's ExportersPstCompressorWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const ExportersPstCompressorPlace& place) const;

  // The export of one loaded PST, run to its end before returning: the save dialog (cancelled: nothing
  // changes), the loading state, the red node ids when they are to be left out, the copy by `write`, and the
  // result. Blocks the calling thread for the dialog and the whole copy.
  static void select_pst(const RootContext& context, const util::Uuid& pst_uuid,
                         const CopyWriter& write = write_compacted_copy);
};

// What the compactor pop-up reaches of the root state (api/place.hpp): its own state; the loaded PSTs (their
// names and paths), the red marks and the ledger (the red messages' node ids) when an export starts.
struct ExportersPstCompressorPlace {
  using Inputs = std::tuple<red_or_blue_classifier::RedOrBlueClassifier>;
  ExportersPstCompressorServerState& exporters_pst_compressor;
  const red_or_blue_classifier::RedOrBlueClassifier& red_or_blue_classifier;
  const UuidLedger& uuid_ledger;
  const LoadedPsts& psts;
  static ExportersPstCompressorPlace of(RootServerState& state);
};

}  // namespace velmor::api::exporters_pst_compressor
