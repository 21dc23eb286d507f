/*
 * Holds the headlines view together: the word dictionary, the ban list, the selected key and the
 * lists computed from them. A rebuild counts a new dictionary, while a new selection or ban list
 * only recomputes the lists from the present one. lists_stamp links the two paths: it rises with
 * each changed input and each stored result, and a result whose stamp no longer matches is dropped
 * or, for a new dictionary, computed again. The page state is then read from the stored lists.
 */
#include "api/headlines/headlines.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "api/common.hpp"
#include "api/server_event.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::headlines {

using Dictionary = HeadlinesServerStateFrequencyDictionary;

// Works on its arguments alone, so the caller must check that they are still current before
// storing the result. Without choose_default_key the selection is kept even if it is banned or
// unknown; an unknown key leaves second_words empty.
HeadlinesLists HeadlinesLists::compute(const Dictionary& dictionary, const std::string& ban_list,
                                       std::optional<std::string> selected_key, bool choose_default_key) {
  const KeyToIgnoreHashSet ban_set = build_key_to_ignore_hash_set(ban_list);
  HeadlinesLists out;
  out.first_words = dictionary.unbanned_row_order(ban_set);
  // The rows are sorted by count, so the first unbanned one has the maximum. Banned keys do not
  // affect it.
  out.max_count = out.first_words.empty() ? 0 : dictionary.count(out.first_words.front());
  out.max_digit_count = decimal_digit_count(out.max_count);
  std::optional<Dictionary::KeyId> selected_id = selected_key ? dictionary.find(*selected_key) : std::nullopt;
  if (choose_default_key) {
    // A selection that is missing, unknown or banned gives way to the top row. With rows re:9 and
    // hello:4, selection "re" and ban list "Re", the selection becomes "hello" and max_count 4; if
    // every key is banned, nothing is selected.
    const bool stays = selected_id && !ban_set.contains(*selected_key);
    if (!stays) {
      selected_id = out.first_words.empty() ? std::nullopt : std::optional(out.first_words.front());
      selected_key = selected_id ? std::optional(std::string(dictionary.key(*selected_id))) : std::nullopt;
    }
  }
  out.selected_key = std::move(selected_key);
  if (selected_id) out.second_words = dictionary.co_occurring_items(*selected_id, ban_set, kSecondWordsLimit);
  return out;
}

bool HeadlinesServerState::build_server_state(const SharedRoot& root) {
  struct Built {
    std::shared_ptr<const Dictionary> dictionary;
    HeadlinesLists lists;
    std::uint64_t lists_stamp = 0;
  };
  return rebuild_view_if_out_of_date<HeadlinesServerState>(
      *root,
      [&](const ViewRebuildInput& input, const std::function<bool()>& superseded) -> std::optional<Built> {
        auto dictionary = build_frequency_dictionary(input, superseded);
        if (!dictionary) return std::nullopt;
        // Read after the long count, so changes made during it are already included. The stamp
        // goes along so that store_dictionary() can notice any later change.
        auto inputs = lists_inputs(root);
        Built built{std::move(*dictionary), {}, inputs.stamp};
        built.lists = HeadlinesLists::compute(*built.dictionary, inputs.ban_list, std::move(inputs.selected_key), true);
        return built;
      },
      [](HeadlinesPlace& place, Built built) {
        place.view.store_dictionary(std::move(built.dictionary), std::move(built.lists), built.lists_stamp);
      });
}

void HeadlinesServerState::store_dictionary(std::shared_ptr<const Dictionary> dictionary, HeadlinesLists made,
                                            std::uint64_t stamp) {
  if (lists_stamp != stamp) {
    // The ban list or the selection changed while the dictionary was counted: the lists are made again here
    // from the current inputs (filtering the row order and counting one key's co-occurrences, no sort).
    made = HeadlinesLists::compute(*dictionary, ban_list, lists.selected_key, true);
  }
  frequency_dictionary = std::move(dictionary);
  lists = std::move(made);
  // Lists still being computed from the previous dictionary carry an older stamp and are dropped
  // by lists_check().
  ++lists_stamp;
}

namespace {

HeadlinesServerState::ListsInputs take_lists_inputs(const HeadlinesServerState& headlines) {
  return {headlines.frequency_dictionary, headlines.ban_list, headlines.lists.selected_key, headlines.lists_stamp};
}

// The lists' inputs are still those they were computed from.
StageCheck lists_check(const HeadlinesServerState& headlines, std::uint64_t stamp) {
  return headlines.lists_stamp == stamp ? StageCheck::Store : StageCheck::Drop;  // a newer input has its own run
}

// Storing raises the stamp too, so of two runs that started from the same inputs only the first to
// store succeeds.
void store_lists_now(HeadlinesServerState& headlines, HeadlinesLists lists) {
  headlines.lists = std::move(lists);
  ++headlines.lists_stamp;
}

}  // namespace

HeadlinesServerState::ListsInputs HeadlinesServerState::lists_inputs(const SharedRoot& root) {
  return take_lists_inputs(read_place<HeadlinesPlace>(root)->view);
}

// Returns false and leaves the lists untouched if the stamp has moved on since the inputs were
// taken.
bool HeadlinesServerState::store_lists(const SharedRoot& root, std::uint64_t stamp, HeadlinesLists lists) {
  auto place = write_place<HeadlinesPlace>(root);
  auto& headlines = place->view;
  if (lists_check(headlines, stamp) != StageCheck::Store) return false;
  store_lists_now(headlines, std::move(lists));
  return true;
}

// Takes the inputs, computes the lists, and stores them only if the stamp still matches. The
// compute step moves the selected key out of `inputs`, so the later steps may rely only on the
// stamp.
bool HeadlinesServerState::build_lists(const SharedRoot& root, bool choose_default_key) {
  return run_stage<HeadlinesPlace>(
      *root, [](const HeadlinesPlace& place) { return std::optional(take_lists_inputs(place.view)); },
      [&](ListsInputs& inputs) {
        return std::optional(HeadlinesLists::compute(*inputs.dictionary, inputs.ban_list,
                                                     std::move(inputs.selected_key), choose_default_key));
      },
      [](const HeadlinesPlace& place, const ListsInputs& inputs) { return lists_check(place.view, inputs.stamp); },
      [](HeadlinesPlace& place, const ListsInputs&, HeadlinesLists lists) {
        store_lists_now(place.view, std::move(lists));
      });
}

void HeadlinesServerState::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  using A = WebPageAction;
  const auto& root = context.root;
  if (dispatch_statistics_view_action<HeadlinesServerState, A::HeadlinesUpdateScrollTopInPx, A::HeadlinesUpdateItemsAbove>(
          context, action, WebPageActionViewName::Headlines, &build_server_state)) {
    return;
  }
  if (const auto* key = action.get<A::HeadlinesSelectKey>()) {
    {
      // The inner block ends `place` before build_lists() goes to the same place again. Raising
      // the stamp makes runs based on the earlier selection drop their result.
      auto place = write_place<HeadlinesPlace>(root);
      auto& headlines = place->view;
      headlines.lists.selected_key = key->selected_key;
      ++headlines.lists_stamp;
    }
    build_lists(root, false);
    context.refresh();
  } else if (const auto* ban = action.get<A::HeadlinesUpdateBanList>()) {
    {
      auto place = write_place<HeadlinesPlace>(root);
      auto& headlines = place->view;
      headlines.ban_list = ban->ban_list;
      ++headlines.lists_stamp;
    }
    // Passes true because the new ban list may cover the selected key, which must then be
    // replaced. Selecting a key passes false, so the requested key stays as given.
    build_lists(root, true);
    context.refresh();
  }
}

void HeadlinesServerState::on_server_event(const RootContext& context, const ServerEvent& event) {
  statistics_view_forest_changed(context, event, &build_server_state);
}

nlohmann::ordered_json HeadlinesServerState::get_web_page_state(const HeadlinesPlace&) const {
  using Json = nlohmann::ordered_json;
  const Dictionary& dictionary = *frequency_dictionary;
  const auto& first_words = lists.first_words;
  Json selected_item = nullptr;
  if (lists.selected_key && !dictionary.empty()) {
    // Shows the key's overall counts, even if it is banned. A key the dictionary lacks gives null.
    if (const auto id = dictionary.find(*lists.selected_key)) selected_item = dictionary.to_item(*id).get_web_page_state();
  }
  Json window = Json::array();
  // The sum is capped because it could wrap around for a huge items_above and give an end before
  // the start. With 1000 rows and items_above 2000, the window is empty and itemsBelow is 0.
  const std::uint64_t shown_end = items_above > UINT64_MAX - kFirstWordsWindow ? UINT64_MAX : items_above + kFirstWordsWindow;
  for (std::uint64_t r = items_above; r < first_words.size() && r < shown_end; ++r) {
    window.push_back(dictionary.to_item(first_words[r]).get_web_page_state());
  }
  const std::uint64_t items_below = first_words.size() > shown_end ? first_words.size() - shown_end : 0;
  Json second = Json::array();
  for (const auto& item : lists.second_words) second.push_back(item.get_web_page_state());
  Json out;
  out["itemsAbove"] = items_above;
  out["itemsBelow"] = items_below;
  // JSON has no NaN or infinity, so such a position is sent as null.
  out["scrollTopInPx"] = std::isfinite(scroll_top_in_px) ? float_to_json(scroll_top_in_px) : Json(nullptr);
  out["maxCount"] = lists.max_count;
  out["maxDigitCount"] = lists.max_digit_count;
  out["selectedItem"] = std::move(selected_item);
  out["firstWords"] = std::move(window);
  out["secondWords"] = std::move(second);
  out["banList"] = ban_list;
  return out;
}

}  // namespace velmor::api::headlines
