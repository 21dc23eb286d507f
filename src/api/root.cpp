#include "api/root.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/common.hpp"
#include "api/error_json.hpp"
#include "api/platform.hpp"
#include "api/pst_sources.hpp"
#include "api/server_event.hpp"
#include "api/stage.hpp"
#include "util/logging.hpp"
#include "util/memory.hpp"
#include "util/path.hpp"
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
      return tagged("failedToLoad", source.error ? to_json(*source.error) : nullptr);
  }
  return tagged("loading");
}

// ---------------------------------------------------------------------------------------------------------
// Sub-states. Each is listed once, in kSubStates: the rows run in the order in which events are offered (every
// sub-state takes events); a row gives the sub-state's place in the order in which actions are offered (0: it
// takes no action) and the tag under which the page shows its page state (none: it has no page state of its
// own). Its entry points are those of api/root_context.hpp that its type declares.
// ---------------------------------------------------------------------------------------------------------

using Json = nlohmann::ordered_json;

struct SubState {
  std::size_t action_place;
  void (*dispatch_web_page_action)(const RootContext&, const WebPageAction&);
  void (*on_server_event)(const RootContext&, const ServerEvent&);
  std::string_view page_tag;
  Json (*get_web_page_state)(const RootServerState&, PageStatePieces*);
  std::string_view type;                     // type_key of the sub-state
  std::array<std::string_view, 4> inputs{};  // type_keys of the sub-states its place reads as inputs
  std::size_t input_count = 0;
};

// A type's name as the compiler spells it: a key by which consteval code tells types apart.
template <class T>
constexpr std::string_view type_key() {
  return __PRETTY_FUNCTION__;
}

template <class Tuple>
struct TypeKeys;
template <class... Ts>
struct TypeKeys<std::tuple<Ts...>> {
  static constexpr std::array<std::string_view, sizeof...(Ts)> keys{type_key<Ts>()...};
};

template <class T, T RootServerState::*Field, class Place>
Json page_state_of(const RootServerState& state, PageStatePieces* pieces) {
  // The state is only read: the place is made from it as the read lock's holder sees it.
  const Place place = Place::of(const_cast<RootServerState&>(state));
  // A sub-state that writes parts of its page state ahead of time hands them over as pieces.
  if constexpr (requires(const T& t) { t.get_web_page_state(place, pieces); }) {
    return (state.*Field).get_web_page_state(place, pieces);
  } else {
    return (state.*Field).get_web_page_state(place);
  }
}

// A row: the sub-state's type, its field in the root state, and its place (api/place.hpp), whose `Inputs`
// name the sub-states it derives from.
template <class T, T RootServerState::*Field, class Place>
consteval SubState sub_state(std::size_t action_place, std::string_view page_tag = {}) {
  constexpr bool takes_actions = requires { &T::dispatch_web_page_action; };
  constexpr bool has_page_state = requires(const T& t, const Place& place) { t.get_web_page_state(place); };
  // The build fails when a place or a tag does not match the entry points the type declares. (The checks test
  // the declarations, not the pointers: a sanitizer build cannot compare function addresses in a constant.)
  if ((action_place != 0) != takes_actions) throw "action place without its entry point";
  if (page_tag.empty() == has_page_state) throw "page tag without its entry point";
  SubState out{action_place, nullptr, &T::on_server_event, page_tag, nullptr, type_key<T>(), {}, 0};
  if constexpr (takes_actions) out.dispatch_web_page_action = &T::dispatch_web_page_action;
  if constexpr (has_page_state) out.get_web_page_state = &page_state_of<T, Field, Place>;
  constexpr auto& inputs = TypeKeys<typename Place::Inputs>::keys;
  if (inputs.size() > out.inputs.size()) throw "more inputs than a row holds";
  for (const auto input : inputs) out.inputs[out.input_count++] = input;
  return out;
}

using Root = RootServerState;
constexpr std::array<SubState, 11> kSubStates = {
    sub_state<red_or_blue_classifier::RedOrBlueClassifier, &Root::red_or_blue_classifier,
              red_or_blue_classifier::RedOrBlueClassifierPlace>(1),
    sub_state<exporters_pst_compressor::ExportersPstCompressorServerState, &Root::exporters_pst_compressor,
              exporters_pst_compressor::ExportersPstCompressorPlace>(7, "exportersPstCompressor"),
    // The one pass over an added PST: its tree, summaries and index, before anything that lists its messages.
    sub_state<pst_ingest::PstIngest, &Root::pst_ingest, pst_ingest::PstIngestPlace>(0),
    sub_state<uuid_forest::UnfilteredUuidForest, &Root::unfiltered_uuid_forest, uuid_forest::UnfilteredUuidForestPlace>(0),
    sub_state<message_summaries::MessageSummaries, &Root::message_summaries, message_summaries::MessageSummariesPlace>(0),
    sub_state<search_engine::SearchEngine, &Root::search_engine, search_engine::SearchEnginePlace>(2),
    sub_state<uuid_forest::FilteredUuidForest, &Root::filtered_uuid_forest, uuid_forest::FilteredUuidForestPlace>(0),
    sub_state<inbox::InboxServerState, &Root::inbox, inbox::InboxPlace>(3, "inbox"),
    sub_state<participants::ParticipantsServerState, &Root::participants, participants::ParticipantsPlace>(
        4, "participants"),
    sub_state<timeline::TimelineServerState, &Root::timeline, timeline::TimelinePlace>(5, "timeline"),
    sub_state<headlines::HeadlinesServerState, &Root::headlines, headlines::HeadlinesPlace>(6, "headlines"),
};

// The pipeline's order: every sub-state a place names among its inputs is a row above the sub-state itself,
// so each event reaches what a sub-state derives from before the sub-state. The build fails otherwise.
consteval bool inputs_come_first() {
  for (std::size_t i = 0; i < kSubStates.size(); ++i) {
    for (std::size_t k = 0; k < kSubStates[i].input_count; ++k) {
      bool above = false;
      for (std::size_t j = 0; j < i; ++j) above = above || kSubStates[j].type == kSubStates[i].inputs[k];
      if (!above) throw "a sub-state's input is not a row above it";
    }
  }
  return true;
}
static_assert(inputs_come_first());

// The indexes in kSubStates of the sub-states that take actions, in the order actions are offered. The places
// must run 1, 2, ... without gap or repeat; the build fails otherwise.
struct ActionOrder {
  std::array<std::size_t, kSubStates.size()> index{};
  std::size_t count = 0;
};

consteval ActionOrder action_order() {
  ActionOrder order;
  for (const auto& sub_state : kSubStates) order.count += sub_state.action_place != 0 ? 1 : 0;
  for (std::size_t i = 0; i < kSubStates.size(); ++i) {
    const std::size_t at = kSubStates[i].action_place;
    if (at == 0) continue;
    if (at > order.count) throw "an action place beyond the number of sub-states that take actions";
    for (std::size_t k = 0; k < i; ++k) {
      if (kSubStates[k].action_place == at) throw "two sub-states in one action place";
    }
    order.index[at - 1] = i;
  }
  return order;
}

constexpr ActionOrder kActionOrder = action_order();

void offer_action_to_sub_states(const RootContext& context, const WebPageAction& action) {
  for (std::size_t k = 0; k < kActionOrder.count; ++k) {
    kSubStates[kActionOrder.index[k]].dispatch_web_page_action(context, action);
  }
}

void offer_event_to_sub_states(const RootContext& context, const ServerEvent& event) {
  for (const auto& sub_state : kSubStates) sub_state.on_server_event(context, event);
}

// The root's own writes of inputs (api/stage.hpp's write_then_refresh over the whole state).
template <class Change>
void write_root_then_refresh(const RootContext& context, Change&& change) {
  write_then_refresh<RootPlace>(context, [&](RootPlace& place) { change(place.state); });
}

// The page state of the sub-state shown under `tag`; the caller holds the read lock.
Json sub_state_web_page_state(const RootServerState& state, std::string_view tag, PageStatePieces* pieces) {
  for (const auto& sub_state : kSubStates) {
    if (sub_state.page_tag == tag) return tagged(tag, sub_state.get_web_page_state(state, pieces));
  }
  return tagged("loading");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Places: what each sub-state reaches of the state (api/place.hpp).
// ---------------------------------------------------------------------------------------------------------

std::shared_mutex& root_lock(SharedRootState& root) { return root.lock; }
RootServerState& root_state(SharedRootState& root) { return root.state; }

LoadedPstsPlace LoadedPstsPlace::of(RootServerState& s) { return {s.uuid_ledger, s.psts}; }

red_or_blue_classifier::RedOrBlueClassifierPlace red_or_blue_classifier::RedOrBlueClassifierPlace::of(RootServerState& s) {
  return {s.red_or_blue_classifier, s.unfiltered_uuid_forest, s.uuid_ledger, s.psts};
}

exporters_pst_compressor::ExportersPstCompressorPlace exporters_pst_compressor::ExportersPstCompressorPlace::of(
    RootServerState& s) {
  return {s.exporters_pst_compressor, s.red_or_blue_classifier, s.uuid_ledger, s.psts};
}

pst_ingest::PstIngestPlace pst_ingest::PstIngestPlace::of(RootServerState& s) {
  return {s.unfiltered_uuid_forest, s.message_summaries, s.search_engine, s.uuid_ledger, s.psts};
}

uuid_forest::UnfilteredUuidForestPlace uuid_forest::UnfilteredUuidForestPlace::of(RootServerState& s) {
  return {s.unfiltered_uuid_forest};
}

message_summaries::MessageSummariesPlace message_summaries::MessageSummariesPlace::of(RootServerState& s) {
  return {s.message_summaries};
}

search_engine::SearchEnginePlace search_engine::SearchEnginePlace::of(RootServerState& s) {
  return {s.search_engine, s.sidepanel.filter_query, s.filter_query_stamp, s.search_results_stamp};
}

uuid_forest::FilteredUuidForestPlace uuid_forest::FilteredUuidForestPlace::of(RootServerState& s) {
  return {s.filtered_uuid_forest, s.unfiltered_uuid_forest, s.search_engine};
}

inbox::InboxPlace inbox::InboxPlace::of(RootServerState& s) {
  return {s.inbox, s.filtered_uuid_forest, s.message_summaries, s.red_or_blue_classifier, s.uuid_ledger, s.psts};
}

template <class View>
StatisticsViewPlace<View> StatisticsViewPlace<View>::of(RootServerState& s) {
  View* view = nullptr;
  if constexpr (std::is_same_v<View, participants::ParticipantsServerState>) view = &s.participants;
  if constexpr (std::is_same_v<View, timeline::TimelineServerState>) view = &s.timeline;
  if constexpr (std::is_same_v<View, headlines::HeadlinesServerState>) view = &s.headlines;
  return {*view, s.filtered_uuid_forest, s.message_summaries};
}
template struct StatisticsViewPlace<participants::ParticipantsServerState>;
template struct StatisticsViewPlace<timeline::TimelineServerState>;
template struct StatisticsViewPlace<headlines::HeadlinesServerState>;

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

nlohmann::ordered_json RootServerState::get_web_page_state(PageStatePieces* pieces) const {
  const bool loading = std::any_of(sidepanel.sources.begin(), sidepanel.sources.end(),
                                   [](const auto& entry) { return entry.second.status == Source::Status::Loading; });

  nlohmann::ordered_json out = nlohmann::ordered_json::object();

  if (!pop_up.selected_pop_up) {
    out["popUp"] = nullptr;
  } else if (*pop_up.selected_pop_up == RootServerStatePopUpName::Disclaimer) {
    out["popUp"] = tagged("disclaimer");
  } else {
    out["popUp"] = sub_state_web_page_state(*this, "exportersPstCompressor", pieces);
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
              {"fileName", file_name}, {"path", page_path_text(path)}, {"status", source_status_json(source)}};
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
    out["mainpanel"] =
        sub_state_web_page_state(*this, kViewTags[static_cast<std::size_t>(sidepanel.selected_view)], pieces);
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

PageStateText get_web_page_state_text(const SharedRoot& root, const std::vector<std::uint64_t>* held) {
  PageStatePieces pieces;
  nlohmann::ordered_json state;
  {
    std::shared_lock lock(root->lock);
    state = root->state.get_web_page_state(&pieces);
  }
  // The pieces' texts are shared, not borrowed from the state: the dump needs no lock.
  return held ? dump_page_state_for_holder(state, pieces, *held) : dump_page_state(state, pieces);
}

void close_pop_up(const RootContext& context) {
  write_root_then_refresh(context, [](RootServerState& s) { s.pop_up.selected_pop_up.reset(); });
}

void open_pop_up(const RootContext& context, WebPageActionPopUpName) {
  // The compactor is the only pop-up the page can open.
  write_root_then_refresh(context,
                     [](RootServerState& s) { s.pop_up.selected_pop_up = RootServerStatePopUpName::ExportersPstCompressor; });
}

void select_sidepanel(const RootContext& context, std::optional<WebPageActionSidepanelName> sidepanel) {
  write_root_then_refresh(context, [&](RootServerState& s) {
    if (sidepanel) {
      s.sidepanel.selected_sidepanel = static_cast<RootServerStateSidepanelName>(*sidepanel);
    } else {
      s.sidepanel.selected_sidepanel.reset();
    }
  });
}

void change_language(const RootContext& context, WebPageActionLanguage language) {
  // The settings file is written under the write lock.
  write_root_then_refresh(context, [&](RootServerState& s) {
    s.language_settings.set_language(language == WebPageActionLanguage::En ? dbi::V1Language::En : dbi::V1Language::Fr);
  });
}

void select_view(const RootContext& context, WebPageActionViewName view) {
  write_root_then_refresh(context, [&](RootServerState& s) { s.sidepanel.selected_view = view; });
}

void update_sidepanel_width_in_px(const RootContext& context, float width_in_px) {
  std::unique_lock lock(context.root->lock);
  context.root->state.sidepanel.width_in_px = width_in_px;
}

void update_sidepanel_scroll_top_in_px(const RootContext& context, float scroll_top_in_px) {
  const SharedRoot& root = context.root;
  std::optional<RootServerStateSidepanelName> panel;
  {
    std::shared_lock lock(root->lock);
    panel = root->state.sidepanel.selected_sidepanel;
  }
  if (!panel) return;
  std::unique_lock lock(root->lock);
  root->state.sidepanel.scroll_top_in_px(*panel) = scroll_top_in_px;
}

void update_filter_query(const RootContext& context, const RootWebPageStateFilterQuery& query) {
  auto prepared = RootServerStateFilterQuery::from_page(query);
  // The query, its stamp and the pending flag change together, so no page state shows the new query as
  // already searched.
  write_root_then_refresh(context, [&](RootServerState& s) {
    s.sidepanel.filter_query = std::move(prepared);
    ++s.filter_query_stamp;
    s.search_pending = true;
  });
}

void search_engine_has_been_run(const RootContext& context) {
  // Still pending while a newer query than the stored results waits for its own search.
  write_root_then_refresh(context,
                     [](RootServerState& s) { s.search_pending = s.search_results_stamp < s.filter_query_stamp; });
}

void open_vault_in_file_manager(const RootContext& context) {
  // A failure is ignored.
  if (context.platform) (void)context.platform->reveal_folder(util::Vault::path_buf());
}

void dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  VELMOR_LOG_EVENT(util::LogLevel::Debug, kTarget, std::nullopt,
                   {{"function", "dispatch_web_page_action"}, {"action", debug_text(action)}});

  using A = WebPageAction;
  if (action.get<A::ClosePopUp>()) {
    close_pop_up(context);
  } else if (const auto* open = action.get<A::OpenPopUp>()) {
    open_pop_up(context, open->pop_up);
  } else if (const auto* select = action.get<A::SelectSidepanel>()) {
    select_sidepanel(context, select->sidepanel);
  } else if (const auto* language = action.get<A::ChangeLanguage>()) {
    change_language(context, language->language);
  } else if (const auto* view = action.get<A::SelectView>()) {
    select_view(context, view->view);
  } else if (const auto* width = action.get<A::UpdateSidepanelWidthInPx>()) {
    update_sidepanel_width_in_px(context, width->width_in_px);
  } else if (action.get<A::LoadPstFilesFromFileExplorer>()) {
    load_pst_files_from_file_explorer(context);
  } else if (const auto* drop = action.get<A::LoadPstFilesFromDragAndDrop>()) {
    std::vector<std::filesystem::path> paths(drop->file_paths.begin(), drop->file_paths.end());
    load_pst_files(context, paths);
  } else if (const auto* scroll = action.get<A::UpdateSidepanelScrollTopInPx>()) {
    update_sidepanel_scroll_top_in_px(context, scroll->scroll_top_in_px);
  } else if (const auto* remove = action.get<A::RemovePstFile>()) {
    remove_pst_file(context, remove->path);
  } else if (const auto* filter = action.get<A::UpdateFilterQuery>()) {
    update_filter_query(context, filter->query);
  } else if (action.get<A::OpenVaultInFileManager>()) {
    open_vault_in_file_manager(context);
  }

  offer_action_to_sub_states(context, action);
}

void on_server_event(const RootContext& context, const ServerEvent& event) {
  offer_event_to_sub_states(context, event);
  if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
    search_engine_has_been_run(context);
  } else if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    pst_file_has_been_added(context, added->file_path, added->pst_uuid);
    // The ingest's builders are freed by now.
    util::return_free_memory_to_system();
  } else if (std::holds_alternative<ServerEvent::PstFileHasBeenRemoved>(event.value)) {
    // Every sub-state has dropped the PST's pieces (each freed with the lock released).
    util::return_free_memory_to_system();
  }
}

}  // namespace velmor::api
