#include "api/red_or_blue_classifier/red_or_blue_classifier.hpp"

#include <mutex>
#include <shared_mutex>

#include "api/common.hpp"
#include "api/server_event.hpp"
#include "api/stage.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::red_or_blue_classifier {

nlohmann::ordered_json to_json(RedOrBlueClassifierColor color) {
  return tagged(color == RedOrBlueClassifierColor::Red ? "red" : "blue");
}

nlohmann::ordered_json to_json(const std::optional<RedOrBlueClassifierColor>& color) {
  return color ? to_json(*color) : nlohmann::ordered_json(nullptr);
}

std::optional<RedOrBlueClassifierColor> RedOrBlueClassifier::get_message_color(const Uuid& message_uuid) const {
  // A message uuid belongs to one PST only, so the first colour found is the colour.
  for (const auto& [pst_uuid, marks] : pst_classifiers) {
    if (marks.message_colors.empty()) continue;
    const auto found = marks.message_colors.find(message_uuid);
    if (found != marks.message_colors.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<std::unordered_set<Uuid>> RedOrBlueClassifier::get_red_message_uuids(const Uuid& pst_uuid) const {
  const auto found = pst_classifiers.find(pst_uuid);
  if (found == pst_classifiers.end()) return std::nullopt;
  std::unordered_set<Uuid> red;
  for (const auto& [message_uuid, color] : found->second.message_colors) {
    if (color == RedOrBlueClassifierColor::Red) red.insert(message_uuid);
  }
  return red;
}

void RedOrBlueClassifier::change_message_color(const RootContext& context, const Uuid& message_uuid,
                                               std::optional<RedOrBlueClassifierColor> color,
                                               const std::function<void()>& between_holds) {
  // A mark is written only for a message of a loaded PST's tree, and only while that PST is still loaded
  // when the write hold comes (other writers may have run since the read hold, a removal of the PST among
  // them): a removed PST gets no entry back, its marks would outlive it under a uuid nothing names.
  bool taken = false;
  using Place = RedOrBlueClassifierPlace;
  run_stage<Place>(
      *context.root,
      [&](const Place& state) -> std::optional<Uuid> {
        const auto address = state.uuid_ledger.message_ledger.get_address(message_uuid);
        if (!address) return std::nullopt;
        const auto& trees = state.unfiltered_uuid_forest.trees;
        const auto tree = trees.find(address->pst_uuid);
        if (tree == trees.end() || !tree->second->get_message_parent_folder(message_uuid)) return std::nullopt;
        return address->pst_uuid;
      },
      [&](const Uuid&) {
        taken = true;
        if (between_holds) between_holds();
        return std::optional<bool>(true);
      },
      [](const Place& state, const Uuid& pst_uuid) {
        return state.psts.contains(pst_uuid) ? StageCheck::Store : StageCheck::Drop;
      },
      [&](Place& state, const Uuid& pst_uuid, bool) {
        auto& marks = state.red_or_blue_classifier.pst_classifiers[pst_uuid].message_colors;
        if (color) {
          marks.insert_or_assign(message_uuid, *color);
        } else {
          marks.erase(message_uuid);
        }
      });
  if (taken) context.refresh();  // also when the PST went meanwhile, as the mark was asked for
}

void RedOrBlueClassifier::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  const auto* change = action.get<WebPageAction::InboxChangeMessageColor>();
  if (change == nullptr) return;
  std::optional<RedOrBlueClassifierColor> color;
  if (change->color) {
    color = *change->color == WebPageActionMessageColor::Red ? RedOrBlueClassifierColor::Red
                                                              : RedOrBlueClassifierColor::Blue;
  }
  change_message_color(context, change->message_uuid, color);
}

void RedOrBlueClassifier::on_server_event(const RootContext& context, const ServerEvent& event) {
  if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    write_place<RedOrBlueClassifierPlace>(context.root)->red_or_blue_classifier.pst_classifiers.insert_or_assign(
        added->pst_uuid, RedOrBlueClassifierOfOnePst{});
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    write_place<RedOrBlueClassifierPlace>(context.root)->red_or_blue_classifier.pst_classifiers.erase(removed->pst_uuid);
  }
}

}  // namespace velmor::api::red_or_blue_classifier
