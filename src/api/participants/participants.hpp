// The participants view: who wrote to whom among the messages the filter admits (participants_statistics.hpp
// says how they are counted), every participant ranked by traffic, and the penfriends of the selected one.
//
// The view rebuilds as api/view_rebuild.hpp says: only while shown and out of date, counting from the message
// summaries with no lock held, and storing everything of one build (the two maps, the list, its maximum, the
// top participant as the selection with its penfriends, and the built version) in one write hold, only when
// its forest version is newer than the stored one. Two overlapping rebuilds therefore never leave senders of
// one forest with recipients of another, nor a list with another build's maximum.
//
// The page receives a window of at most 150 rows of the list, from `items_above`, and at most 20 penfriends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/participants/participants_statistics.hpp"
#include "api/root_context.hpp"
#include "api/view_rebuild_status.hpp"

namespace velmor::api::participants {

// Rows of the list the page receives at once.
inline constexpr std::uint64_t kWindowRows = 150;

struct ParticipantsServerState {
  ViewRebuildStatus status;
  SendersMap senders;
  RecipientsMap recipients;
  std::vector<ParticipantsServerStatePenfriend> all_participants;  // penfriend order, indexes 1 to n
  std::uint32_t max_message_count = 0;
  std::optional<ParticipantsServerStatePenfriend> selected_participant;  // its own row, index 0
  std::vector<ParticipantsServerStatePenfriend> penfriends_of_someone;   // at most 20, indexes 1 upward
  std::uint64_t items_above = 0;  // as the page last sent it; not limited to the list
  float scroll_top_in_px = 0.0F;

  // Rebuilds when the view is shown and out of date; the selection becomes the top participant. Returns
  // whether it stored.
  static bool build_server_state(const SharedRoot& root);
  // Selects `name` (byte for byte; an unknown name is selected with counts of 0 and no penfriends) from the
  // stored statistics, or clears the selection.
  static void build_selected_participant(const SharedRoot& root, std::optional<std::string_view> name);

  // selectView: is_selected follows it, then a rebuild check and one refresh, for every view chosen.
  // participantsGetPenfriendsOfSomeone: selects the name, refresh. participantsUpdateScrollTopInPx: stores it,
  // no refresh. participantsUpdateItemsAbove: stores it, refresh. Every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // FilteredUuidForestHasChanged: a rebuild check, then one refresh; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's ParticipantsWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const StatisticsViewPlace<ParticipantsServerState>& place) const;
};

// What the view reaches of the root state (api/place.hpp).
using ParticipantsPlace = StatisticsViewPlace<ParticipantsServerState>;

}  // namespace velmor::api::participants
