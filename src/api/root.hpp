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

#include "api/filter_query.hpp"
#include "api/inbox/inbox.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/web_page_action.hpp"
#include "dbi/language_settings.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/pst_error.hpp"
#include "util/uuid.hpp"
#include "util/uuid_ledger.hpp"

namespace velmor::api {

class Platform;      // api/platform.hpp: dialogs, opening files and folders, events to the page
struct ServerEvent;  // api/server_event.hpp: the back-end event bus's events

// Asks for one page refresh; cheap, thread-safe, callable from any thread (a RefreshCallback converts to it).
using RootRefresh = std::function<void()>;
// Sends one back-end event (a ServerEventSender converts to it).
using RootEventSender = std::function<void(const ServerEvent&)>;

inline constexpr std::string_view kVelmorVersion = "1.0.5";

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
  // Sub-states of the main panel (inbox, participants, timeline, headlines), the uuid forests, the search
  // engine, the red/blue classifier and the compactor pop-up plug in beside these fields; until they exist
  // root.cpp stands in for them (see "Sub-states" there).
  std::unordered_map<util::Uuid, file_format::pst::Pst> psts;
  util::UuidLedger uuid_ledger;
  uuid_forest::UnfilteredUuidForest unfiltered_uuid_forest;
  uuid_forest::FilteredUuidForest filtered_uuid_forest;
  InboxServerState inbox;  // the inbox view of the main panel
  dbi::LanguageSettings language_settings = dbi::LanguageSettings::load_or_default();

  // A filter query was stored and its search has not finished yet.
  bool search_pending = false;
  // Each stored filter query gets the next stamp. `search_results_stamp` is the newest stamp whose search
  // has been announced; the search stays pending while it is older than `filter_query_stamp`, so an older
  // search that ends late cannot end a newer one's wait. A search engine stores its results only when the
  // stamp it ran is not older than this one.
  std::uint64_t filter_query_stamp = 0;
  std::uint64_t search_results_stamp = 0;
  // Each load of a source path gets the next stamp (see RootServerStateSidepanelSource::load_stamp).
  std::uint64_t last_load_stamp = 0;

  // A default-made state is the initial state: it reads the persisted language. It holds locks of its own
  // (the ledger's), so it lives in one place and is neither copied nor moved.
  // The whole page state (RootWebPageState); the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state() const;
};

// The root state and its lock, created once at start-up and shared by every command, listener and worker.
struct SharedRootState {
  mutable std::shared_mutex lock;
  RootServerState state;
};
using SharedRoot = std::shared_ptr<SharedRootState>;

// Builds the initial state (reads the persisted language) and wraps it with its lock.
SharedRoot make_shared_root();

// The whole page state as the page receives it, built under the read lock.
nlohmann::ordered_json get_web_page_state(const SharedRoot& root);

// Performs the root's part of an action, then offers it to every sub-state in their fixed order.
// Takes the lock itself; may block on a native dialog or on PST loading. Never fails towards the caller.
void dispatch_web_page_action(const SharedRoot& root, const WebPageAction& action, RootRefresh refresh,
                              RootEventSender sender, std::shared_ptr<Platform> platform);

// Offers a back-end event to every sub-state in their fixed order, then reacts itself.
// `sender` carries the events that sub-states announce in turn (FilteredUuidForestHasChanged).
void on_server_event(const SharedRoot& root, const ServerEvent& event, RootRefresh refresh, RootEventSender sender,
                     std::shared_ptr<Platform> platform);

// The root operations that dispatch_web_page_action and on_server_event call.
void close_pop_up(const SharedRoot& root, const RootRefresh& refresh);
void open_pop_up(const SharedRoot& root, const RootRefresh& refresh, WebPageActionPopUpName pop_up);
void select_sidepanel(const SharedRoot& root, const RootRefresh& refresh,
                      std::optional<WebPageActionSidepanelName> sidepanel);
void change_language(const SharedRoot& root, const RootRefresh& refresh, WebPageActionLanguage language);
void select_view(const SharedRoot& root, const RootRefresh& refresh, WebPageActionViewName view);
void update_sidepanel_width_in_px(const SharedRoot& root, float width_in_px);
void update_sidepanel_scroll_top_in_px(const SharedRoot& root, float scroll_top_in_px);
void update_filter_query(const SharedRoot& root, const RootRefresh& refresh, const RootWebPageStateFilterQuery& query);
void search_engine_has_been_run(const SharedRoot& root, const RootRefresh& refresh);
void open_vault_in_file_manager(Platform& platform);

}  // namespace velmor::api
