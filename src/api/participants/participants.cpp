/*
 * Keeps the participants view's statistics and selection up to date and turns them into the JSON
 * the page receives. A rebuild computes a complete Built first and then swaps it into the view in
 * one step, selecting the top participant. A later choice by the page is worked out from the
 * stored sender and recipient maps without recounting messages. Both paths write the selection,
 * and the built version tells the second whether a rebuild came in between. Replaced containers
 * are handed to locals that outlive the write hold, so freeing them does not keep readers waiting.
 */
#include "api/participants/participants.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/server_event.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::participants {

namespace {

using Json = nlohmann::ordered_json;

Json row_json(const ParticipantsServerStatePenfriend& row) {
  return Json{{"name", row.name},
              {"index", row.index},
              {"receivedMessageCount", row.received_message_count},
              {"sentMessageCount", row.sent_message_count}};
}

std::uint64_t decimal_digits(std::uint64_t n) {
  // Starts at 1 so that 0 counts as one digit; 150 shrinks to 15 and then 1, which gives 3.
  std::uint64_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// Everything one rebuild stores, at once.
struct Built {
  SendersAndRecipients counts;
  AllParticipants all;
  std::optional<ParticipantsServerStatePenfriend> selected;  // the top participant; none for an empty list
  std::vector<ParticipantsServerStatePenfriend> penfriends;  // its penfriends
};

}  // namespace

bool ParticipantsServerState::build_server_state(const SharedRoot& root) {
  Built old;  // the stored results, swapped out by the store: freed after the write hold
  const bool stored = rebuild_view_if_out_of_date<ParticipantsServerState>(
      *root,
      [](const ViewRebuildInput& input, const std::function<bool()>& superseded) -> std::optional<Built> {
        auto counts = build_senders_and_recipients(input, superseded);
        // No counts means no Built: the empty result is passed on to the rebuild helper in place
        // of partial statistics.
        if (!counts) return std::nullopt;
        Built built{std::move(*counts), {}, std::nullopt, {}};
        built.all = build_all_participants(built.counts.senders, built.counts.recipients);
        if (!built.all.list.empty()) {
          // The namespace must be named here: inside this class the plain name finds the static
          // member, which takes a root and a name. The list's first row is the top participant,
          // hence the check for an empty list.
          auto top = participants::build_selected_participant(built.counts.senders, built.counts.recipients,
                                                              built.all.list.front().name);
          built.selected = std::move(top.participant);
          built.penfriends = std::move(top.penfriends);
        }
        return built;
      },
      [&](ParticipantsPlace& place, Built built) {
        auto& own = place.view;
        // Each swap leaves the previous container in built, which then moves to old; assigning
        // instead could free the previous contents under the write hold.
        std::swap(own.senders, built.counts.senders);
        std::swap(own.recipients, built.counts.recipients);
        std::swap(own.all_participants, built.all.list);
        own.max_message_count = built.all.max_message_count;
        std::swap(own.selected_participant, built.selected);
        std::swap(own.penfriends_of_someone, built.penfriends);
        old = std::move(built);
      });
  old.counts.clear_in_parallel();
  return stored;
}

void ParticipantsServerState::build_selected_participant(const SharedRoot& root, std::optional<std::string_view> name) {
  // Has to be declared before the place: locals are destroyed in reverse order, so the hold ends
  // first and the old rows are freed after it.
  std::vector<ParticipantsServerStatePenfriend> old;  // freed after the write hold
  if (!name) {
    auto place = write_place<ParticipantsPlace>(root);
    auto& own = place->view;
    own.selected_participant.reset();
    std::swap(own.penfriends_of_someone, old);
    return;
  }
  const auto select = [&](const ParticipantsServerState& own) {
    return participants::build_selected_participant(own.senders, own.recipients, *name);
  };
  std::uint64_t read_from = 0;
  SelectedParticipant selected;
  {
    const auto place = read_place<ParticipantsPlace>(root);
    const auto& own = place->view;
    // Taken under the same read hold as the selection, so it names the statistics used. If it
    // reads 7 here and a rebuild stores 8 before the write hold, the comparison below fails and
    // the selection is made again.
    read_from = own.status.built_version;
    selected = select(own);
  }
  auto place = write_place<ParticipantsPlace>(root);
  auto& own = place->view;
  // A rebuild stored between the two holds: the selection is made again from what it stored, so that the
  // penfriends always come from the statistics the list shows.
  if (own.status.built_version != read_from) selected = select(own);
  own.selected_participant = std::move(selected.participant);
  old = std::exchange(own.penfriends_of_someone, std::move(selected.penfriends));
}

void ParticipantsServerState::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  using A = WebPageAction;
  // The shared handler goes first and gets the rebuild function; an action it reports as handled
  // ends here.
  if (dispatch_statistics_view_action<ParticipantsServerState, A::ParticipantsUpdateScrollTopInPx, A::ParticipantsUpdateItemsAbove>(
          context, action, WebPageActionViewName::Participants, &build_server_state)) {
    return;
  }
  if (const auto* penfriends = action.get<A::ParticipantsGetPenfriendsOfSomeone>()) {
    build_selected_participant(context.root, penfriends->name);
    // The write hold ended when the selection returned, so the refresh is not asked for under it.
    context.refresh();
  }
}

void ParticipantsServerState::on_server_event(const RootContext& context, const ServerEvent& event) {
  statistics_view_forest_changed(context, event, &build_server_state);
}

Json ParticipantsServerState::get_web_page_state(const ParticipantsPlace&) const {
  const std::uint64_t n = all_participants.size();
  // An explicit array, because a default Json is null and an empty window must be written as [].
  Json window = Json::array();
  // Starting at items_above keeps the subtraction from wrapping, and a start at or past n gives no
  // rows. With n = 400 and items_above = 100 it takes rows 100 to 249, and 150 remain below.
  for (std::uint64_t i = items_above; i < n && i - items_above < kWindowRows; ++i) {
    window.push_back(row_json(all_participants[i]));
  }
  // items_above + 150 may pass 2^64 for a hostile value: compare without adding.
  const std::uint64_t below = items_above < n && n - items_above > kWindowRows ? n - items_above - kWindowRows : 0;
  Json penfriends = Json::array();
  for (const auto& row : penfriends_of_someone) penfriends.push_back(row_json(row));
  return Json{{"scrollTopInPx", float_to_json(scroll_top_in_px)},
              {"itemsAbove", items_above},
              {"itemsBelow", below},
              {"allParticipants", std::move(window)},
              {"participantCountDigit", decimal_digits(n)},
              {"maxMessageCount", max_message_count},
              {"selectedParticipant", selected_participant ? row_json(*selected_participant) : Json(nullptr)},
              {"penfriendsOfSomeone", std::move(penfriends)}};
}

}  // namespace velmor::api::participants
