#include "api/root.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>


#include "api/common.hpp"
#include "api/platform.hpp"
#include "api/pst_sources.hpp"
#include "api/server_event.hpp"
#include "util/logging.hpp"
#include "util/vault.hpp"

namespace velmor::api {

namespace {

constexpr std::string_view kTarget = "velmor::api::root";
using Source = RootServerStateSidepanelSource;

constexpr std::array<std::string_view, 5> kSidepanelTags = {"sources", "filters", "views", "settings", "exporters"};
constexpr std::array<std::string_view, 4> kViewTags = {"inbox", "participants", "timeline", "headlines"};

nlohmann::ordered_json language_json(dbi::V1Language language) {
  return tagged(language == dbi::V1Language::En ? "en" : "fr");
}

nlohmann::ordered_json source_status_json(const Source& source) {
  switch (source.status) {
    case Source::Status::Loading: return tagged("loading");
    case Source::Status::Loaded: return tagged("loaded");
    case Source::Status::FailedToLoad:
      return tagged("failedToLoad", source.error ? file_format::pst::to_json(*source.error) : nullptr);
  }
  return tagged("loading");
}

// ---------------------------------------------------------------------------------------------------------
// Sub-states. The root offers every action and every event to its sub-states in fixed orders. Until a
// sub-state is built, the function that offers to it stands in for it as the order of building says: the
// filtered forest equals the unfiltered one, no message is coloured, and the search engine answers every
// filter edit as a search that found no filter (so the main panel does not stay loading). Each real
// sub-state replaces the body of its function here.
// ---------------------------------------------------------------------------------------------------------

void offer_action_to_red_or_blue_classifier(const SharedRoot&, const WebPageAction&, const RootRefresh&) {}

void offer_action_to_search_engine(const SharedRoot& root, const WebPageAction& action, RootEventSender sender) {
  if (action.get<WebPageAction::UpdateFilterQuery>() == nullptr) return;
  // The announcement of this run records which query it ran, so that the root's reaction keeps the search
  // pending while a newer query waits for its own run. (A newer query stored between this read and the
  // engine's own read only makes the record older, never newer: the flag then clears at the next run.)
  std::uint64_t ran_stamp = 0;
  {
    std::shared_lock lock(root->lock);
    ran_stamp = root->state.filter_query_stamp;
  }
  RootEventSender stamped = [root, ran_stamp, sender = std::move(sender)](const ServerEvent& event) {
    if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
      std::unique_lock lock(root->lock);
      root->state.search_results_stamp = std::max(root->state.search_results_stamp, ran_stamp);
    }
    sender(event);
  };
  // The engine announces its run through `stamped`, the sender it is handed; an announcement sent any other
  // way records no run and leaves the search pending.
  // Stand-in: no engine, so every run is a search that found no filter (every message stays).
  stamped(ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
}

void offer_action_to_inbox(const SharedRoot& root, const WebPageAction& action, const RootRefresh& refresh,
                           const std::shared_ptr<Platform>& platform) {
  InboxServerState::dispatch_web_page_action(root, action, refresh, platform);
}
void offer_action_to_participants(const SharedRoot&, const WebPageAction&, const RootRefresh&) {}
void offer_action_to_timeline(const SharedRoot&, const WebPageAction&, const RootRefresh&) {}
void offer_action_to_headlines(const SharedRoot&, const WebPageAction&, const RootRefresh&) {}
void offer_action_to_exporters_pst_compressor(const SharedRoot&, const WebPageAction&, const RootRefresh&,
                                              const std::shared_ptr<Platform>&) {}

void offer_event_to_sub_states(const SharedRoot& root, const ServerEvent& event, const RootRefresh& refresh,
                               const RootEventSender& sender, const std::shared_ptr<Platform>&) {
  // In order: red_or_blue_classifier, exporters_pst_compressor, unfiltered_uuid_forest, search_engine,
  // filtered_uuid_forest (which announces FilteredUuidForestHasChanged), inbox, participants, timeline,
  // headlines. Those not built yet keep no state of their own.
  uuid_forest::UnfilteredUuidForest::on_server_event(root, event);
  uuid_forest::FilteredUuidForest::on_server_event(root, event, sender);
  InboxServerState::on_server_event(root, event, refresh);
}

// The compactor pop-up's page state: its first screen, listing the open PSTs by file name.
nlohmann::ordered_json exporters_pst_compressor_web_page_state(const RootServerState& state) {
  std::vector<std::pair<std::string, std::string>> psts;  // file name, uuid
  for (const auto& [uuid, pst] : state.psts) psts.emplace_back(pst_display_name(pst.path()), uuid.to_string());
  std::sort(psts.begin(), psts.end());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [name, uuid] : psts) list.push_back({{"pstUuid", uuid}, {"fileName", name}});
  return tagged("initial", {{"psts", std::move(list)}, {"shouldDeleteRedMessages", false}});
}

// The selected main view's page state. The stand-ins show the views without content.
nlohmann::ordered_json main_view_web_page_state(const RootServerState& state) {
  (void)state;
  const auto zeros = [](std::size_t n) { return nlohmann::ordered_json(std::vector<std::uint64_t>(n, 0)); };
  switch (state.sidepanel.selected_view) {
    case WebPageActionViewName::Inbox:
      return tagged("inbox", state.inbox.get_web_page_state());
    case WebPageActionViewName::Participants:
      return tagged("participants", {{"scrollTopInPx", float_to_json(0.0F)},
                                     {"itemsAbove", 0},
                                     {"itemsBelow", 0},
                                     {"allParticipants", nlohmann::ordered_json::array()},
                                     {"participantCountDigit", 1},
                                     {"maxMessageCount", 0},
                                     {"selectedParticipant", nullptr},
                                     {"penfriendsOfSomeone", nlohmann::ordered_json::array()}});
    case WebPageActionViewName::Timeline: {
      nlohmann::ordered_json c = {{"scrollTopInPx", float_to_json(0.0F)},
                                  {"minDeliveryTime", ""},
                                  {"maxDeliveryTime", ""},
                                  {"years", nlohmann::ordered_json::array()},
                                  {"months", zeros(12)},
                                  {"weekdays", zeros(7)},
                                  {"morning", zeros(12)},
                                  {"afternoon", zeros(12)},
                                  {"overviewOfYears", nlohmann::ordered_json::array()},
                                  {"calendar", nlohmann::ordered_json::array()}};
      for (const char* table : {"years", "months", "weekdays", "hours", "overview", "calendar"}) {
        c[std::string(table) + "LowerSaturation"] = 0;
        c[std::string(table) + "UpperSaturation"] = 0;
      }
      return tagged("timeline", std::move(c));
    }
    case WebPageActionViewName::Headlines:
      return tagged("headlines", {{"itemsAbove", 0},
                                  {"itemsBelow", 0},
                                  {"scrollTopInPx", float_to_json(0.0F)},
                                  {"maxCount", 0},
                                  {"maxDigitCount", 1},
                                  {"selectedItem", nullptr},
                                  {"firstWords", nlohmann::ordered_json::array()},
                                  {"secondWords", nlohmann::ordered_json::array()},
                                  {"banList", ""}});
  }
  return tagged("loading");
}

// Runs `change` under the write lock, then asks for a refresh with the lock released.
template <class Change>
void write_then_refresh(const SharedRoot& root, const RootRefresh& refresh, Change&& change) {
  {
    std::unique_lock lock(root->lock);
    change(root->state);
  }
  refresh();
}

}  // namespace

bool PathComponentLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  const auto ca = util::path_components(a.native());
  const auto cb = util::path_components(b.native());
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return util::path_components(a.native()) == util::path_components(b.native());
}

float& RootServerStateSidepanel::scroll_top_in_px(RootServerStateSidepanelName panel) {
  switch (panel) {
    case RootServerStateSidepanelName::Sources: return sources_scroll_top_in_px;
    case RootServerStateSidepanelName::Filters: return filters_scroll_top_in_px;
    case RootServerStateSidepanelName::Views: return views_scroll_top_in_px;
    case RootServerStateSidepanelName::Settings: return settings_scroll_top_in_px;
    case RootServerStateSidepanelName::Exporters: return exporters_scroll_top_in_px;
  }
  return sources_scroll_top_in_px;
}

float RootServerStateSidepanel::scroll_top_in_px(RootServerStateSidepanelName panel) const {
  return const_cast<RootServerStateSidepanel*>(this)->scroll_top_in_px(panel);
}

nlohmann::ordered_json RootServerState::get_web_page_state() const {
  const bool loading = std::any_of(sidepanel.sources.begin(), sidepanel.sources.end(),
                                   [](const auto& entry) { return entry.second.status == Source::Status::Loading; });

  nlohmann::ordered_json out = nlohmann::ordered_json::object();

  if (!pop_up.selected_pop_up) {
    out["popUp"] = nullptr;
  } else if (*pop_up.selected_pop_up == RootServerStatePopUpName::Disclaimer) {
    out["popUp"] = tagged("disclaimer");
  } else {
    out["popUp"] = tagged("exportersPstCompressor", exporters_pst_compressor_web_page_state(*this));
  }

  if (!sidepanel.selected_sidepanel) {
    out["sidepanel"] = nullptr;
  } else {
    const auto panel = *sidepanel.selected_sidepanel;
    nlohmann::ordered_json content;
    switch (panel) {
      case RootServerStateSidepanelName::Sources: {
        struct Row {
          std::string file_name;
          nlohmann::ordered_json json;
        };
        std::vector<Row> rows;
        rows.reserve(sidepanel.sources.size());
        for (const auto& [path, source] : sidepanel.sources) {
          std::string file_name = pst_display_name(path);
          nlohmann::ordered_json row = {
              {"fileName", file_name}, {"path", lossy_utf8(path.native())}, {"status", source_status_json(source)}};
          rows.push_back({std::move(file_name), std::move(row)});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.file_name < b.file_name; });
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (auto& row : rows) list.push_back(std::move(row.json));
        content = tagged("sources", {{"dragAndDropIsEnabled", !pop_up.selected_pop_up.has_value()},
                                     {"sources", std::move(list)}});
        break;
      }
      case RootServerStateSidepanelName::Filters:
        content = tagged("filters", {{"query", sidepanel.filter_query.to_web_page_json()}});
        break;
      case RootServerStateSidepanelName::Views:
        content = tagged("views", {{"selectedView", tagged(kViewTags[static_cast<std::size_t>(sidepanel.selected_view)])}});
        break;
      case RootServerStateSidepanelName::Settings:
        content = tagged("settings", {{"language", language_json(language_settings.language)}});
        break;
      case RootServerStateSidepanelName::Exporters:
        content = tagged("exporters", {{"dummy", true}});
        break;
    }
    out["sidepanel"] = {{"scrollTopInPx", float_to_json(sidepanel.scroll_top_in_px(panel))},
                        {"widthInPx", float_to_json(sidepanel.width_in_px)},
                        {"content", std::move(content)}};
  }

  if (psts.empty()) {
    out["mainpanel"] = tagged("home", {{"velmorVersion", version}});
  } else if (loading || search_pending) {
    out["mainpanel"] = tagged("loading");
  } else {
    out["mainpanel"] = main_view_web_page_state(*this);
  }

  out["language"] = language_json(language_settings.language);
  return out;
}

SharedRoot make_shared_root() {
  return std::make_shared<SharedRootState>();
}

nlohmann::ordered_json get_web_page_state(const SharedRoot& root) {
  std::shared_lock lock(root->lock);
  return root->state.get_web_page_state();
}

void close_pop_up(const SharedRoot& root, const RootRefresh& refresh) {
  write_then_refresh(root, refresh, [](RootServerState& s) { s.pop_up.selected_pop_up.reset(); });
}

void open_pop_up(const SharedRoot& root, const RootRefresh& refresh, WebPageActionPopUpName) {
  // The compactor is the only pop-up the page can open.
  write_then_refresh(root, refresh,
                     [](RootServerState& s) { s.pop_up.selected_pop_up = RootServerStatePopUpName::ExportersPstCompressor; });
}

void select_sidepanel(const SharedRoot& root, const RootRefresh& refresh,
                      std::optional<WebPageActionSidepanelName> sidepanel) {
  write_then_refresh(root, refresh, [&](RootServerState& s) {
    if (sidepanel) {
      s.sidepanel.selected_sidepanel = static_cast<RootServerStateSidepanelName>(*sidepanel);
    } else {
      s.sidepanel.selected_sidepanel.reset();
    }
  });
}

void change_language(const SharedRoot& root, const RootRefresh& refresh, WebPageActionLanguage language) {
  // The settings file is written under the write lock.
  write_then_refresh(root, refresh, [&](RootServerState& s) {
    s.language_settings.set_language(language == WebPageActionLanguage::En ? dbi::V1Language::En : dbi::V1Language::Fr);
  });
}

void select_view(const SharedRoot& root, const RootRefresh& refresh, WebPageActionViewName view) {
  write_then_refresh(root, refresh, [&](RootServerState& s) { s.sidepanel.selected_view = view; });
}

void update_sidepanel_width_in_px(const SharedRoot& root, float width_in_px) {
  std::unique_lock lock(root->lock);
  root->state.sidepanel.width_in_px = width_in_px;
}

void update_sidepanel_scroll_top_in_px(const SharedRoot& root, float scroll_top_in_px) {
  std::optional<RootServerStateSidepanelName> panel;
  {
    std::shared_lock lock(root->lock);
    panel = root->state.sidepanel.selected_sidepanel;
  }
  if (!panel) return;
  std::unique_lock lock(root->lock);
  root->state.sidepanel.scroll_top_in_px(*panel) = scroll_top_in_px;
}

void update_filter_query(const SharedRoot& root, const RootRefresh& refresh, const RootWebPageStateFilterQuery& query) {
  auto prepared = RootServerStateFilterQuery::from_page(query);
  // The query, its stamp and the pending flag change together, so no page state shows the new query as
  // already searched.
  write_then_refresh(root, refresh, [&](RootServerState& s) {
    s.sidepanel.filter_query = std::move(prepared);
    ++s.filter_query_stamp;
    s.search_pending = true;
  });
}

void search_engine_has_been_run(const SharedRoot& root, const RootRefresh& refresh) {
  // Still pending while a newer query than the stored results waits for its own search.
  write_then_refresh(root, refresh,
                     [](RootServerState& s) { s.search_pending = s.search_results_stamp < s.filter_query_stamp; });
}

void open_vault_in_file_manager(Platform& platform) {
  // A failure is ignored.
  (void)platform.reveal_folder(util::Vault::path_buf());
}

void dispatch_web_page_action(const SharedRoot& root, const WebPageAction& action, RootRefresh refresh,
                              RootEventSender sender, std::shared_ptr<Platform> platform) {
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "dispatch_web_page_action"}, {"action", debug_text(action)}});

  using A = WebPageAction;
  if (action.get<A::ClosePopUp>()) {
    close_pop_up(root, refresh);
  } else if (const auto* open = action.get<A::OpenPopUp>()) {
    open_pop_up(root, refresh, open->pop_up);
  } else if (const auto* select = action.get<A::SelectSidepanel>()) {
    select_sidepanel(root, refresh, select->sidepanel);
  } else if (const auto* language = action.get<A::ChangeLanguage>()) {
    change_language(root, refresh, language->language);
  } else if (const auto* view = action.get<A::SelectView>()) {
    select_view(root, refresh, view->view);
  } else if (const auto* width = action.get<A::UpdateSidepanelWidthInPx>()) {
    update_sidepanel_width_in_px(root, width->width_in_px);
  } else if (action.get<A::LoadPstFilesFromFileExplorer>()) {
    if (platform) load_pst_files_from_file_explorer(root, refresh, sender, *platform);
  } else if (const auto* drop = action.get<A::LoadPstFilesFromDragAndDrop>()) {
    std::vector<std::filesystem::path> paths(drop->file_paths.begin(), drop->file_paths.end());
    load_pst_files(root, refresh, sender, paths);
  } else if (const auto* scroll = action.get<A::UpdateSidepanelScrollTopInPx>()) {
    update_sidepanel_scroll_top_in_px(root, scroll->scroll_top_in_px);
  } else if (const auto* remove = action.get<A::RemovePstFile>()) {
    remove_pst_file(root, refresh, sender, remove->path);
  } else if (const auto* filter = action.get<A::UpdateFilterQuery>()) {
    update_filter_query(root, refresh, filter->query);
  } else if (action.get<A::OpenVaultInFileManager>()) {
    if (platform) open_vault_in_file_manager(*platform);
  }

  offer_action_to_red_or_blue_classifier(root, action, refresh);
  offer_action_to_search_engine(root, action, std::move(sender));
  offer_action_to_inbox(root, action, refresh, platform);
  offer_action_to_participants(root, action, refresh);
  offer_action_to_timeline(root, action, refresh);
  offer_action_to_headlines(root, action, refresh);
  offer_action_to_exporters_pst_compressor(root, action, refresh, platform);
}

void on_server_event(const SharedRoot& root, const ServerEvent& event, RootRefresh refresh, RootEventSender sender,
                     std::shared_ptr<Platform> platform) {
  offer_event_to_sub_states(root, event, refresh, sender, platform);
  if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
    search_engine_has_been_run(root, refresh);
  } else if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    pst_file_has_been_added(root, refresh, added->file_path, added->pst_uuid);
  }
}

}  // namespace velmor::api
