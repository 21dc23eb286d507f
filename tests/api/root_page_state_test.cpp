// The root page state: the initial state, and the page state after each root action together with the
// refreshes each one asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless_harness.hpp"
#include "samples.hpp"

namespace velmor::api {
namespace {

using test::HeadlessHarness;
using Json = nlohmann::ordered_json;

std::string read_golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELMOR_TESTS_SOURCE_DIR) / "api" / "golden" / name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(RootPageState, InitialStateMatchesTheGoldenFile) {
  HeadlessHarness h;
  EXPECT_EQ(h.state_text(), read_golden("initial_page_state.json"));
}

TEST(RootPageState, LanguageComesFromTheStoredFileOrTheLocale) {
  EXPECT_EQ(HeadlessHarness("en_GB.UTF-8").state()["language"].dump(), R"({"t":"en"})");
  EXPECT_EQ(HeadlessHarness("de_DE.UTF-8").state()["language"].dump(), R"({"t":"fr"})");

  // A language chosen once is stored in the vault and read back by the next root.
  HeadlessHarness first;
  ASSERT_TRUE(first.dispatch(R"({"t": "changeLanguage", "c": {"language": {"t": "en"}}})"));
  EXPECT_EQ(first.state()["language"].dump(), R"({"t":"en"})");
  auto second = make_shared_root();  // same vault: the harness's environment is still in place
  EXPECT_EQ(get_web_page_state(second)["language"].dump(), R"({"t":"en"})");
}

// One root action, the refreshes it asks for, and what the page state shows afterwards (JSON pointer ->
// compact JSON). The steps run in order on one root.
struct Step {
  std::string action;
  std::size_t refreshes;
  std::vector<std::pair<std::string, std::string>> shows;
};

void run_steps(HeadlessHarness& h, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    const auto refreshes = h.dispatch(step.action);
    ASSERT_TRUE(refreshes) << refreshes.error();
    EXPECT_EQ(refreshes->action, step.refreshes);
    const Json state = h.state();
    for (const auto& [pointer, json] : step.shows) {
      EXPECT_EQ(state.at(Json::json_pointer(pointer)).dump(), json) << pointer;
    }
  }
}

TEST(RootActions, PopUpsPanelsViewsAndSizes) {
  HeadlessHarness h;
  run_steps(h, {
      // The root's refresh and the compactor's, which shows its list again.
      {R"({"t": "openPopUp", "c": {"popUp": {"t": "exportersPstCompressor"}}})", 2,
       {{"/popUp", R"({"t":"exportersPstCompressor","c":{"t":"initial","c":{"psts":[],"shouldDeleteRedMessages":false}}})"},
        {"/sidepanel/content/c/dragAndDropIsEnabled", "false"}}},
      {R"({"t": "closePopUp"})", 1,
       {{"/popUp", "null"}, {"/sidepanel/content/c/dragAndDropIsEnabled", "true"}}},
      // Width and scroll offsets ask for no refresh; the next page state shows them.
      {R"({"t": "updateSidepanelWidthInPx", "c": {"widthInPx": 312.5}})", 0, {{"/sidepanel/widthInPx", "312.5"}}},
      {R"({"t": "updateSidepanelScrollTopInPx", "c": {"scrollTopInPx": 40}})", 0,
       {{"/sidepanel/scrollTopInPx", "40.0"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "views"}}})", 1,
       {{"/sidepanel/scrollTopInPx", "0.0"}, {"/sidepanel/content", R"({"t":"views","c":{"selectedView":{"t":"inbox"}}})"}}},
      {R"({"t": "updateSidepanelScrollTopInPx", "c": {"scrollTopInPx": 7.25}})", 0,
       {{"/sidepanel/scrollTopInPx", "7.25"}}},
      {R"({"t": "selectView", "c": {"view": {"t": "timeline"}}})", 5,  // the root's and each view's: inbox, participants, timeline, headlines
       {{"/sidepanel/content/c/selectedView", R"({"t":"timeline"})"}, {"/mainpanel/t", R"("home")"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "settings"}}})", 1,
       {{"/sidepanel/content", R"({"t":"settings","c":{"language":{"t":"fr"}}})"}}},
      {R"({"t": "changeLanguage", "c": {"language": {"t": "en"}}})", 1,
       {{"/sidepanel/content", R"({"t":"settings","c":{"language":{"t":"en"}}})"}, {"/language", R"({"t":"en"})"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "exporters"}}})", 1,
       {{"/sidepanel/content", R"({"t":"exporters","c":{"dummy":true}})"}}},
      // Each panel keeps its own offset.
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "views"}}})", 1, {{"/sidepanel/scrollTopInPx", "7.25"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "sources"}}})", 1, {{"/sidepanel/scrollTopInPx", "40.0"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": null}})", 1, {{"/sidepanel", "null"}}},
      // With the side panel closed a scroll offset goes nowhere.
      {R"({"t": "updateSidepanelScrollTopInPx", "c": {"scrollTopInPx": 99}})", 0, {{"/sidepanel", "null"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "sources"}}})", 1, {{"/sidepanel/scrollTopInPx", "40.0"}}},
      {R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "filters"}}})", 1,
       {{"/sidepanel/content/c/query/searchMode", R"({"t":"caseInsensitive"})"},
        {"/sidepanel/content/c/query/incorectDeliveryTimeRange", "false"}}},
      // Actions of sub-states pass through the root unchanged.
      {R"({"t": "inboxSelectFolder", "c": {"folderUuid": "67e55044-10b1-426f-9247-bb680e5fe0c8"}})", 3,
       {{"/mainpanel/t", R"("home")"}}},
      {R"({"t": "headlinesUpdateBanList", "c": {"banList": "re"}})", 1, {}},  // the headlines'
  });
  EXPECT_TRUE(h.events().empty());
}

TEST(RootActions, OpenVaultRevealsTheVaultWithoutRefresh) {
  HeadlessHarness h;
  const auto refreshes = h.dispatch(R"({"t": "openVaultInFileManager"})");
  ASSERT_TRUE(refreshes);
  EXPECT_EQ(refreshes->action, 0u);
  ASSERT_EQ(h.platform().revealed_folders().size(), 1u);
  const auto vault = h.platform().revealed_folders()[0];
  EXPECT_EQ(vault, h.vault_home() / "velmor");
  EXPECT_TRUE(std::filesystem::is_directory(vault));
}

TEST(RootActions, FilterQueryIsStoredAndItsSearchClearsThePendingFlag) {
  HeadlessHarness h;
  run_steps(h, {{R"({"t": "selectSidepanel", "c": {"sidepanel": {"t": "filters"}}})", 1, {}}});
  const auto refreshes = h.dispatch(R"({"t": "updateFilterQuery", "c": {"query": {
      "subject": " a  bb ", "body": "", "senderName": "", "recipientName": "",
      "fromDeliveryTime": "2024-05-04T00:00:00Z", "toDeliveryTime": "2024-05-03T00:00:00Z",
      "incorectDeliveryTimeRange": false, "attachmentFileName": "", "searchMode": {"t": "regular"}}}})");
  ASSERT_TRUE(refreshes);
  EXPECT_EQ(refreshes->action, 1u);
  // The root's reaction to the finished search; the inbox's, the participants', the timeline's and the
  // headlines' to the forest.
  EXPECT_EQ(refreshes->events, 5u);
  EXPECT_EQ(h.events(), (std::vector<std::string>{"SearchEngineHasBeenRun", "FilteredUuidForestHasChanged"}));
  const Json query = h.state().at(Json::json_pointer("/sidepanel/content/c/query"));
  EXPECT_EQ(query["subject"], " a  bb ");  // returned as sent
  EXPECT_EQ(query["incorectDeliveryTimeRange"], true);
  EXPECT_EQ(query["searchMode"].dump(), R"({"t":"regular"})");
  {
    std::shared_lock lock(h.root()->lock);
    EXPECT_FALSE(h.root()->state.search_pending);
    EXPECT_EQ(h.root()->state.sidepanel.filter_query.subject_words, (std::vector<std::string>{"bb", "a"}));
  }
}

TEST(RootActions, AnOlderSearchDoesNotEndANewerOnesPendingState) {
  HeadlessHarness h;
  const RootWebPageStateFilterQuery query;
  // Two edits; only the first one's search has stored results when its announcement arrives.
  update_filter_query(RootContext{h.root(), [] {}, [](const ServerEvent&) {}, nullptr}, query);
  {
    std::unique_lock lock(h.root()->lock);
    h.root()->state.search_results_stamp = h.root()->state.filter_query_stamp;
  }
  update_filter_query(RootContext{h.root(), [] {}, [](const ServerEvent&) {}, nullptr}, query);
  h.send(ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
  {
    std::shared_lock lock(h.root()->lock);
    EXPECT_TRUE(h.root()->state.search_pending);
  }
  // The newer search's own run ends it.
  ASSERT_TRUE(h.dispatch(R"({"t": "updateFilterQuery", "c": {"query": ["", "", "", "", "", "", false, "",
                                                                  {"t": "caseInsensitive"}]}})"));
  std::shared_lock lock(h.root()->lock);
  EXPECT_FALSE(h.root()->state.search_pending);
}

TEST(RootActions, RefusedActionsChangeNothing) {
  HeadlessHarness h;
  const std::string before = h.state_text();
  EXPECT_FALSE(h.dispatch(R"({"t": "updateSidepanelWidthInPx", "c": {"widthInPx": 1e39}})"));
  EXPECT_FALSE(h.dispatch(R"({"t": "closePopUp", "c": {}})"));
  EXPECT_EQ(h.state_text(), before);
}

TEST(RootPageState, MainPanelFollowsOpenPstsPendingSearchesAndTheSelectedView) {
  HeadlessHarness h;
  // Dispatches a filter edit; returns the main panel seen at the edit's first refresh (search pending).
  const auto edit_filter = [&h] {
    auto action = read_action_argument(nlohmann::json::parse(
        R"({"action": {"t": "updateFilterQuery", "c": {"query": ["x", "", "", "", "", "", false, "",
                                                                {"t": "regular"}]}}})"));
    std::optional<std::string> seen;
    dispatch_web_page_action(RootContext{h.root(),
                                         [&] {
                                           if (!seen) seen = get_web_page_state(h.root())["mainpanel"]["t"];
                                         },
                                         [&h](const ServerEvent& e) { h.send(e); }, nullptr},
                             *action);
    return seen.value_or("");
  };

  // No PST open: home, even while a search is pending.
  EXPECT_EQ(edit_filter(), "home");
  EXPECT_EQ(h.state()["mainpanel"]["t"], "home");

  const std::string drop = nlohmann::json{{"t", "loadPstFilesFromDragAndDrop"},
                                          {"c", {{"filePaths", {test::sample_path("pstsdk-sample1.pst").string()}}}}}
                               .dump();
  ASSERT_TRUE(h.dispatch(drop));
  EXPECT_EQ(h.state()["mainpanel"]["t"], "inbox");
  // A PST open: loading while the search is pending, the view again once it has been announced.
  EXPECT_EQ(edit_filter(), "loading");
  EXPECT_EQ(h.state()["mainpanel"]["t"], "inbox");

  for (const char* view : {"participants", "timeline", "headlines", "inbox"}) {
    const auto refreshes = h.dispatch(std::string(R"({"t": "selectView", "c": {"view": {"t": ")") + view + R"("}}})");
    ASSERT_TRUE(refreshes);
    EXPECT_EQ(refreshes->action, 5u);  // the root's, the inbox's, the participants', the timeline's and the headlines'
    EXPECT_EQ(h.state()["mainpanel"]["t"], view);
  }
  // The timeline was built from the open PST when it was shown.
  ASSERT_TRUE(h.dispatch(R"({"t": "selectView", "c": {"view": {"t": "timeline"}}})"));
  EXPECT_EQ(h.state()["mainpanel"]["c"]["months"].size(), 12u);
}

// Sources as the page lists them, from a hand-made map (no file is opened).
TEST(RootPageState, SourcesListSortedByFileNameWithReadableText) {
  HeadlessHarness h;
  {
    std::unique_lock lock(h.root()->lock);
    auto& sources = h.root()->state.sidepanel.sources;
    using S = RootServerStateSidepanelSource;
    sources["/b/zeta.pst"] = S{S::Status::Loaded, std::nullopt, 1, true};
    sources["/a/mail.pst"] = S{S::Status::Loading, std::nullopt, 2, false};
    sources["/c/mail.pst"] = S{S::Status::FailedToLoad,
                               file_format::pst::PstError(file_format::pst::PstError::Kind::FileNotFound), 3, false};
    sources["/"] = S{S::Status::Loading, std::nullopt, 4, false};
    sources[std::string("/d/bad\xff.pst")] = S{S::Status::Loading, std::nullopt, 5, false};
    sources["/b//zeta.pst"].load_stamp = 6;  // the same path written otherwise: one source
    h.root()->state.pop_up.selected_pop_up.reset();
  }
  const Json rows = h.state().at(Json::json_pointer("/sidepanel/content/c/sources"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].dump(), R"({"fileName":"","path":"/","status":{"t":"loading"}})");
  EXPECT_EQ(rows[1]["fileName"], "bad\xEF\xBF\xBD.pst");
  EXPECT_EQ(rows[1]["path"], "/d/bad\xEF\xBF\xBD.pst");
  // Two sources named alike in different folders are both listed, next to each other.
  EXPECT_EQ(rows[2]["fileName"], "mail.pst");
  EXPECT_EQ(rows[3]["fileName"], "mail.pst");
  const Json failed = rows[2]["path"] == "/c/mail.pst" ? rows[2] : rows[3];
  EXPECT_EQ(failed["status"].dump(), R"({"t":"failedToLoad","c":{"t":"fileNotFound"}})");
  EXPECT_EQ(rows[4].dump(), R"({"fileName":"zeta.pst","path":"/b/zeta.pst","status":{"t":"loaded"}})");
  EXPECT_EQ(h.state()["sidepanel"]["content"]["c"]["dragAndDropIsEnabled"], true);
}

}  // namespace
}  // namespace velmor::api
