#include "api/participants/participants.hpp"

#include "api/common.hpp"

namespace velmor::api::participants {

void ParticipantsServerState::dispatch_web_page_action(const RootContext&, const WebPageAction&) {}

void ParticipantsServerState::on_server_event(const RootContext&, const ServerEvent&) {}

nlohmann::ordered_json ParticipantsServerState::get_web_page_state(const RootServerState&) const {
  return {{"scrollTopInPx", float_to_json(0.0F)},
          {"itemsAbove", 0},
          {"itemsBelow", 0},
          {"allParticipants", nlohmann::ordered_json::array()},
          {"participantCountDigit", 1},
          {"maxMessageCount", 0},
          {"selectedParticipant", nullptr},
          {"penfriendsOfSomeone", nlohmann::ordered_json::array()}};
}

}  // namespace velmor::api::participants
