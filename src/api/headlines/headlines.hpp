// The headlines view: which words occur most often in the subjects of the e-mails the filter admits, and, for
// one selected word, which other words occur in the same subjects; the user can ban words from both lists.
//
// The frequency dictionary (api/headlines/frequency_dictionary.hpp) is counted from the message summaries
// and rebuilt as api/view_rebuild.hpp says: only while the view is shown and out of date, the newer forest's
// result kept when two rebuilds overlap. Its keys are sorted into row order once per rebuild, outside the
// lock. The lists follow from the dictionary, the ban list and the selected key; they are computed with no
// lock held (a ban-list change only filters the stored row order and counts the selected key's co-occurring
// words) and stored in one write hold, only while none of their inputs changed meanwhile: every input
// change is followed by its own computation, so the last one stores. The 150 rows of the page's window are
// made when the page state is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/headlines/frequency_dictionary.hpp"
#include "api/root_context.hpp"
#include "api/view_rebuild_status.hpp"

namespace velmor::api::headlines {

// How many rows of the first words the page receives, and how many co-occurring keys are listed.
inline constexpr std::size_t kFirstWordsWindow = 150;
inline constexpr std::size_t kSecondWordsLimit = 20;

// What follows from a dictionary, a ban list and a selected key.
struct HeadlinesLists {
  std::vector<HeadlinesServerStateFrequencyDictionary::KeyId> first_words;  // every key not banned, in row order
  std::uint64_t max_count = 0;                                             // the first row's count, 0 without rows
  std::uint64_t max_digit_count = 0;                                       // its decimal digits, at least 1
  std::optional<std::string> selected_key;
  std::vector<HeadlinesServerStateFrequencyDictionaryItem> second_words;  // at most 20 rows

  // With `choose_default_key`, a selected key that is absent, not in the dictionary or banned becomes the key
  // of the first row of the first words (none without rows); without it, the key stays as it is.
  static HeadlinesLists compute(const HeadlinesServerStateFrequencyDictionary& dictionary, const std::string& ban_list,
                                std::optional<std::string> selected_key, bool choose_default_key);
};

struct HeadlinesServerState {
  ViewRebuildStatus status;
  std::shared_ptr<const HeadlinesServerStateFrequencyDictionary> frequency_dictionary =
      std::make_shared<const HeadlinesServerStateFrequencyDictionary>();
  std::string ban_list;  // the ban-list box's whole text, as the page last sent it
  HeadlinesLists lists;  // max_digit_count stays 0 until the first computation
  std::uint64_t items_above = 0;
  float scroll_top_in_px = 0.0F;
  // Moves on whenever the dictionary, the ban list or the selected key changes: lists computed from older
  // inputs are not stored.
  std::uint64_t lists_stamp = 0;

  // Rebuilds the dictionary and its lists when the view is shown and out of date. Returns whether it stored.
  static bool build_server_state(const SharedRoot& root);
  // Computes the lists from the stored inputs with no lock held, and stores them unless an input changed
  // meanwhile. Returns whether it stored.
  static bool build_lists(const SharedRoot& root, bool choose_default_key);

  // The steps of build_lists: the inputs (a read hold), then the store (a write hold), which keeps the lists
  // only while `inputs.stamp` is still the stored stamp.
  struct ListsInputs {
    std::shared_ptr<const HeadlinesServerStateFrequencyDictionary> dictionary;
    std::string ban_list;
    std::optional<std::string> selected_key;
    std::uint64_t stamp = 0;
  };
  static ListsInputs lists_inputs(const SharedRoot& root);
  static bool store_lists(const SharedRoot& root, std::uint64_t stamp, HeadlinesLists lists);
  // The store of a rebuild (under the write lock): the new dictionary with its lists, which are made again
  // from the current ban list and selection when those changed since `stamp`, the stamp they were made at.
  void store_dictionary(std::shared_ptr<const HeadlinesServerStateFrequencyDictionary> dictionary, HeadlinesLists made,
                        std::uint64_t stamp);

  // selectView, headlinesSelectKey, headlinesUpdateScrollTopInPx, headlinesUpdateItemsAbove,
  // headlinesUpdateBanList; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // FilteredUuidForestHasChanged: a rebuild check, then one refresh; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's HeadlinesWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const StatisticsViewPlace<HeadlinesServerState>& place) const;
};

// What the view reaches of the root state (api/place.hpp).
using HeadlinesPlace = StatisticsViewPlace<HeadlinesServerState>;

}  // namespace velmor::api::headlines
