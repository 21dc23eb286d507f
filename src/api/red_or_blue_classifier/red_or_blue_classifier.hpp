// The red/blue classifier: the user's red or blue mark of each message, kept per PST in memory only. Nothing
// is written to disk or into a PST; a PST's marks go when it is removed or added again, and all of them when
// the program ends.
//
// The classifier has no page state of its own: the inbox reads each message's colour from it (and counts a
// folder's marks by walking them), and the compactor asks it for a PST's red messages. It lives in the root
// state, under the root's lock; it has no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "api/loaded_psts.hpp"
#include "api/root_context.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/uuid_ledger.hpp"
#include "util/uuid.hpp"

namespace velmor::api::red_or_blue_classifier {

using util::Uuid;

enum class RedOrBlueClassifierColor : std::uint8_t { Red, Blue };

// {"t": "red"} or {"t": "blue"}; an unmarked message is null.
nlohmann::ordered_json to_json(RedOrBlueClassifierColor color);
nlohmann::ordered_json to_json(const std::optional<RedOrBlueClassifierColor>& color);

// The marks of one PST: at most one colour per message; an unmarked message has no entry.
struct RedOrBlueClassifierOfOnePst {
  std::unordered_map<Uuid, RedOrBlueClassifierColor> message_colors;
};

struct RedOrBlueClassifier {
  // By PST uuid; an entry exists from the PST's PstFileHasBeenAdded until its PstFileHasBeenRemoved.
  std::unordered_map<Uuid, RedOrBlueClassifierOfOnePst> pst_classifiers;

  // The message's colour, none when it is unmarked. A hash look-up per PST that holds marks; no allocation.
  // The caller holds the root lock.
  std::optional<RedOrBlueClassifierColor> get_message_color(const Uuid& message_uuid) const;

  // Every red message of the PST (an empty set when it has none); none when the classifier does not know
  // the PST. The caller holds the root lock.
  std::optional<std::unordered_set<Uuid>> get_red_message_uuids(const Uuid& pst_uuid) const;

  // inboxChangeMessageColor; every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);

  // PstFileHasBeenAdded: the PST starts without marks (older marks under its uuid are dropped);
  // PstFileHasBeenRemoved: its marks go. Other events: nothing. Never refreshes.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

  // Sets (or, with no colour, clears) the message's mark. Under the read lock it finds the message's PST and
  // checks that the PST's unfiltered tree places the message in a folder; a message it cannot place changes
  // nothing and asks for no refresh. Then, under the write lock, it stores the change, but only while the
  // PST is still loaded (it may have been removed between the two holds), and asks for a refresh before it
  // releases the lock. `between_holds` runs with no lock held between the two holds; tests use it to remove
  // the PST there.
  static void change_message_color(const RootContext& context, const Uuid& message_uuid,
                                   std::optional<RedOrBlueClassifierColor> color,
                                   const std::function<void()>& between_holds = {});
};

// What the classifier reaches of the root state (api/place.hpp): its marks; the unfiltered forest, the ledger
// and the loaded PSTs, by which a mark's action finds the message's PST. Its marks derive from nothing.
struct RedOrBlueClassifierPlace {
  using Inputs = std::tuple<>;
  RedOrBlueClassifier& red_or_blue_classifier;
  const uuid_forest::UnfilteredUuidForest& unfiltered_uuid_forest;
  const UuidLedger& uuid_ledger;
  const LoadedPsts& psts;
  static RedOrBlueClassifierPlace of(RootServerState& state);
};

}  // namespace velmor::api::red_or_blue_classifier
