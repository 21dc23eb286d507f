// The root page state: the one object that holds everything the back end knows about the page and the
// loaded PST files, shared behind one reader-writer lock. The shell calls it from its two page commands and
// from the back-end event listener; tests drive it headless the same way.
//
// Lock discipline: every operation takes the lock itself, for as short a time as it can, and never holds it
// while it calls a sub-state, a refresh callback or an event sender, shows a dialog or opens a PST (the one
// exception is the language change, which writes its settings file under the write lock). The uuid ledger
// locks its own maps: root lock first, ledger locks after.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "api/exporters_pst_compressor/exporters_pst_compressor.hpp"
#include "api/filter_query.hpp"
#include "api/headlines/headlines.hpp"
#include "api/inbox/inbox.hpp"
#include "api/loaded_psts.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/page_state_text.hpp"
#include "api/participants/participants.hpp"
#include "api/pst_ingest/pst_ingest.hpp"
#include "api/red_or_blue_classifier/red_or_blue_classifier.hpp"
#include "api/root_context.hpp"
#include "api/search_engine/search_engine.hpp"
#include "api/timeline/timeline.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/uuid_ledger.hpp"
#include "api/web_page_action.hpp"
#include "dbi/language_settings.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/pst_error.hpp"
#include "util/product.hpp"
#include "util/uuid.hpp"

namespace velmor::api {

inline constexpr std::string_view kVelmorVersion = util::product_version;

enum class RootServerStatePopUpName : std::uint8_t { Disclaimer, ExportersPstCompressor };
enum class RootServerStateSidepanelName : std::uint8_t { Sources, Filters, Views, Settings, Exporters };

// Orders paths component by component, the way the uuid ledger compares them, so that two texts of one path
// ("a//b.pst", "a/./b.pst", "a/b.pst") are one key.
struct PathComponentLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The load status of one source file.
struct RootServerStateSidepanelSource {
  enum class Status : std::uint8_t { Loading, FailedToLoad, Loaded };
  Status status = Status::Loading;
  std::optional<file_format::pst::PstError> error;  // with FailedToLoad

  // Which load of the path this entry belongs to: a result carrying another stamp is stale and dropped.
  std::uint64_t load_stamp = 0;
  // The opened PST of this load is stored in `psts`; only then may its announcement mark it loaded.
  bool pst_stored = false;
};

struct RootServerStateSidepanel {
  std::map<std::filesystem::path, RootServerStateSidepanelSource, PathComponentLess> sources;
  float sources_scroll_top_in_px = 0.0F;

  RootServerStateFilterQuery filter_query;  // initially empty, case-insensitive
  float filters_scroll_top_in_px = 0.0F;

  WebPageActionViewName selected_view = WebPageActionViewName::Inbox;
  float views_scroll_top_in_px = 0.0F;

  float settings_scroll_top_in_px = 0.0F;
  float exporters_scroll_top_in_px = 0.0F;

  float width_in_px = 275.0F;
  std::optional<RootServerStateSidepanelName> selected_sidepanel = RootServerStateSidepanelName::Sources;

  // The scroll offset of one panel.
  float& scroll_top_in_px(RootServerStateSidepanelName panel);
  float scroll_top_in_px(RootServerStateSidepanelName panel) const;
};

struct RootServerStatePopUp {
  std::optional<RootServerStatePopUpName> selected_pop_up = RootServerStatePopUpName::Disclaimer;
};

struct RootServerState {
  std::string version{kVelmorVersion};
  RootServerStatePopUp pop_up;
  RootServerStateSidepanel sidepanel;
  LoadedPsts psts;
  api::UuidLedger uuid_ledger;
  // The sub-states (api/root_context.hpp says their shape; root.cpp lists them in their fixed orders). Each
  // reaches the state through its place (api/place.hpp), which root.cpp makes.
  red_or_blue_classifier::RedOrBlueClassifier red_or_blue_classifier;
  exporters_pst_compressor::ExportersPstCompressorServerState exporters_pst_compressor;  // the compactor pop-up
  pst_ingest::PstIngest pst_ingest;  // no state: the pass that fills the next three when a PST is added
  uuid_forest::UnfilteredUuidForest unfiltered_uuid_forest;
  message_summaries::MessageSummaries message_summaries;  // every message read once, when its PST is added
  search_engine::SearchEngine search_engine;
  uuid_forest::FilteredUuidForest filtered_uuid_forest;
  inbox::InboxServerState inbox;  // the views of the main panel
  participants::ParticipantsServerState participants;
  timeline::TimelineServerState timeline;
  headlines::HeadlinesServerState headlines;
  dbi::LanguageSettings language_settings = dbi::LanguageSettings::load_or_default();

  // A filter query was stored and its search has not finished yet.
  bool search_pending = false;
  // Each stored filter query gets the next stamp. The search engine runs the stored query with its stamp and
  // stores its results, and their stamp as `search_results_stamp`, only while that query is still the stored
  // one (a stage run, api/stage.hpp). The search stays pending while the stored results are older than the
  // stored query, so a search that ends late, after a newer query was stored, cannot end the newer one's wait.
  std::uint64_t filter_query_stamp = 0;
  std::uint64_t search_results_stamp = 0;
  // Each load of a source path gets the next stamp (see RootServerStateSidepanelSource::load_stamp).
  std::uint64_t last_load_stamp = 0;

  // A default-made state is the initial state: it reads the persisted language. It holds locks of its own
  // (the ledger's), so it lives in one place and is neither copied nor moved.
  // The whole page state (RootWebPageState); the caller holds the read lock. With `pieces`, parts that a
  // sub-state wrote ahead of time stand as placeholders for them (api/page_state_text.hpp).
  nlohmann::ordered_json get_web_page_state(PageStatePieces* pieces = nullptr) const;
};

// The root state and its lock, created once at start-up and shared by every command, listener and worker
// (through a SharedRoot, api/root_context.hpp).
struct SharedRootState {
  mutable std::shared_mutex lock;
  RootServerState state;
};

// The root's own place: the whole state, for the root's own operations (root.cpp, pst_sources.cpp).
struct RootPlace {
  RootServerState& state;
  static RootPlace of(RootServerState& state) { return {state}; }
};

// Builds the initial state (reads the persisted language) and wraps it with its lock.
SharedRoot make_shared_root();

// The whole page state as the page receives it, built under the read lock.
nlohmann::ordered_json get_web_page_state(const SharedRoot& root);

// The text of that state (its compact dump, strings that are not UTF-8 written with U+FFFD), made with the
// parts that sub-states wrote ahead of time; the spans say where those parts are in it. With `held`, the text
// for a reader that holds the parts named there (dump_page_state_for_holder).
PageStateText get_web_page_state_text(const SharedRoot& root, const std::vector<std::uint64_t>* held = nullptr);

// Performs the root's part of an action, then offers it to every sub-state in their fixed order.
// Takes the lock itself; may block on a native dialog or on PST loading. Never fails towards the caller.
void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);

// Offers a back-end event to every sub-state in their fixed order, then reacts itself. The context's sender
// carries the events that sub-states announce in turn (FilteredUuidForestHasChanged).
void on_server_event(const RootContext& context, const ServerEvent& event);

// The root operations that dispatch_web_page_action and on_server_event call.
void close_pop_up(const RootContext& context);
void open_pop_up(const RootContext& context, WebPageActionPopUpName pop_up);
void select_sidepanel(const RootContext& context, std::optional<WebPageActionSidepanelName> sidepanel);
void change_language(const RootContext& context, WebPageActionLanguage language);
void select_view(const RootContext& context, WebPageActionViewName view);
void update_sidepanel_width_in_px(const RootContext& context, float width_in_px);
void update_sidepanel_scroll_top_in_px(const RootContext& context, float scroll_top_in_px);
void update_filter_query(const RootContext& context, const RootWebPageStateFilterQuery& query);
void search_engine_has_been_run(const RootContext& context);
void open_vault_in_file_manager(const RootContext& context);

}  // namespace velmor::api
