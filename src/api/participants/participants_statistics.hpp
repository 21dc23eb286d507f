// Who wrote to whom: per display name, how many counted messages it sent and received, and per pair of names
// how many messages went from the one to the other; the ranked list of every participant and the penfriends
// of one participant.
//
// A participant is a display name exactly as a message carries it: the sender name, or one name of the display
// To, Cc and Bcc lists. Names are compared byte for byte (no case folding, no address lookup); an empty sender
// name is a name like any other. Only emails count (class "IPM.Note"), and only those with a sender name; a
// message names each distinct recipient once, however often it lists it.
//
// The counting reads the message summaries (no file is read): each thread of the work pool counts its share of
// the messages into counts of its own, by the names' ids within their PST (senders in an array, sender-recipient
// pairs as keys appended to a list), and these are merged at the end (the keys sorted and counted). No lock is
// taken per message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor::api {
struct ViewRebuildInput;  // api/view_rebuild.hpp
}

namespace velmor::api::participants {

// One sender name: its counted messages, and per recipient name how many of them name it.
struct Sender {
  std::uint32_t count = 0;
  std::unordered_map<std::string, std::uint32_t> recipients;
  bool operator==(const Sender&) const = default;
};

// One recipient name: the counted messages that name it, and per sender name how many of them came from it.
struct Recipient {
  std::uint32_t count = 0;
  std::unordered_map<std::string, std::uint32_t> senders;
  bool operator==(const Recipient&) const = default;
};

using SendersMap = std::unordered_map<std::string, Sender>;
using RecipientsMap = std::unordered_map<std::string, Recipient>;

struct SendersAndRecipients {
  SendersMap senders;
  RecipientsMap recipients;

  // Empties both maps, their many small inner maps freed on the work pool.
  void clear_in_parallel();
};

// One row of a participant list. Its counts are seen from the row's participant.
struct ParticipantsServerStatePenfriend {
  std::string name;
  std::uint64_t index = 0;  // 1-based position in its list; 0 for the selected participant's own row
  std::uint32_t received_message_count = 0;
  std::uint32_t sent_message_count = 0;
  bool operator==(const ParticipantsServerStatePenfriend&) const = default;
};

// The penfriend order: the larger sum of received and sent first (the sum taken in 32 bits), then the name in
// byte order, a prefix before the longer name. Names are unique within a list, so the order is total.
bool penfriend_order(const ParticipantsServerStatePenfriend& a, const ParticipantsServerStatePenfriend& b);

// Counts the input's messages; asks `superseded` now and then and returns none once it answers true. A message
// without a summary is left out.
std::optional<SendersAndRecipients> build_senders_and_recipients(const ViewRebuildInput& input,
                                                                 const std::function<bool()>& superseded);

struct AllParticipants {
  std::vector<ParticipantsServerStatePenfriend> list;  // penfriend order, indexes 1 to n
  std::uint32_t max_message_count = 0;                 // the largest single sent or received count, 0 for none
};
AllParticipants build_all_participants(const SendersMap& senders, const RecipientsMap& recipients);

// The selected participant's own row (index 0, its received and sent counts, both 0 for an unknown name) and
// its first 20 penfriends in the penfriend order, indexes 1 upward: each penfriend's sent count is what it
// wrote to `name`, its received count what it got from `name`.
struct SelectedParticipant {
  ParticipantsServerStatePenfriend participant;
  std::vector<ParticipantsServerStatePenfriend> penfriends;
};
inline constexpr std::size_t kMaxPenfriends = 20;
SelectedParticipant build_selected_participant(const SendersMap& senders, const RecipientsMap& recipients,
                                               std::string_view name);

}  // namespace velmor::api::participants
