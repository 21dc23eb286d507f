// The ingest: the one pass over an added PST. Every folder and every message is read once, on the work pool
// (one property context each, one normalisation of each body), and the pass yields the PST's three pieces of
// derived state at once: the unfiltered tree (api/uuid_forest/), the message summaries
// (api/message_summaries/) and the search engine's index (api/search_engine/). They are stored together, in
// one write hold, while the PST they were read from is still the one loaded under its uuid.
//
// A stage of the back end's pipeline (api/stage.hpp): its input is the PST handle under its uuid, its
// outputs the three pieces; it has no state of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/loaded_psts.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/root_context.hpp"
#include "api/uuid_ledger.hpp"
#include "api/search_engine/search_engine.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "file_format/pst/pst.hpp"
#include "util/uuid.hpp"

namespace velmor::api::pst_ingest {

using file_format::pst::utf8::ndb::NodeId;
using util::Uuid;

// What the ingest reaches of the root state (api/place.hpp): the loaded PSTs and the ledger, which it reads,
// and the three pieces it stores. It has no state of its own.
struct PstIngestPlace {
  using Inputs = std::tuple<>;
  uuid_forest::UnfilteredUuidForest& unfiltered_uuid_forest;
  message_summaries::MessageSummaries& message_summaries;
  search_engine::SearchEngine& search_engine;
  const UuidLedger& uuid_ledger;
  const LoadedPsts& psts;
  static PstIngestPlace of(RootServerState& state);
};

struct PstIngest {
  // PstFileHasBeenAdded: the pass over the PST, its three pieces stored unless the PST was removed or loaded
  // anew meanwhile. Other events: nothing (each piece's owner drops it when its PST is removed). No refresh.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

  // The three steps, for on_server_event and its tests. take (under the read lock, held for the whole
  // folder walk so that the PST's uuids cannot be forgotten while the tree mints them): the PST, the tree
  // and the folders' names; none when no PST is loaded under that uuid. read: the messages, no lock.
  // store: under the write lock, only while the same PST (the same opened file) is loaded under the uuid.
  struct Input {
    Uuid pst_uuid;
    file_format::pst::Pst pst;
    uuid_forest::UuidTree tree;
    std::vector<std::pair<NodeId, std::optional<std::string>>> folder_names;
  };
  struct Output {
    std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;
    std::shared_ptr<const search_engine::MessageUuidSearchEngine> engine;
  };
  static std::optional<Input> take(const PstIngestPlace& place, const Uuid& pst_uuid);
  static Output read(const Input& input);
  static bool still_current(const PstIngestPlace& place, const Input& input);
  static void store(PstIngestPlace& place, Input& input, Output output);
};

// The pass itself over one PST, outside the root state: the tree (uuids minted in `ledger`) and the folders'
// names, then the summaries and the index. For the benchmarks and tests that build a PST's pieces alone.
struct PstIngestResult {
  uuid_forest::UuidTree tree;
  std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;
  std::shared_ptr<const search_engine::MessageUuidSearchEngine> engine;
};
PstIngestResult ingest_pst(const file_format::pst::Pst& pst, const Uuid& pst_uuid, const UuidLedger& ledger);

}  // namespace velmor::api::pst_ingest
