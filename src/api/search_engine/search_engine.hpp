// The search engine: turns the filter panel's query into the messages the views show. For every loaded PST
// it keeps a MessageUuidSearchEngine (five word indexes and a delivery-time index), built once on the work
// pool in the PST's ingest pass (api/pst_ingest/) and never changed afterwards; whenever the filter query
// changes, and whenever a PST is added, it runs the stored query and keeps per PST either no filter or the
// matching messages with a score each. The filtered forest reads these results to prune each PST's tree.
//
// A search is a stage (api/stage.hpp): it takes the stored query with its stamp, runs with no root lock held
// (an engine is shared immutable), and its result is stored only while its query is still the stored one, so
// the newest query always applies, also to a PST added while a filter change runs.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <string>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "api/filter_query.hpp"
#include "api/root_context.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "util/uuid.hpp"
#include "util/word_search_index.hpp"

namespace velmor::api::uuid_forest {
struct UuidTreeMessage;
}
namespace velmor::file_format::pst::utf8::messaging {
class NormalMessage;
}

namespace velmor::api::search_engine {

using util::Uuid;
using util::WordSearchIndexScore;

// The messages that pass a filter, each with its score.
using SearchResult = std::unordered_map<Uuid, WordSearchIndexScore>;

// Body words longer than this, in UTF-8 bytes, are not indexed.
inline constexpr std::size_t kBodyWordByteLimit = 20;

// What the index takes of one message that read.
struct SearchableMessage {
  std::optional<std::string> subject;
  std::optional<std::string> sender_name;
  std::optional<std::string> normalized_body;
  std::vector<std::string> recipient_names;  // display to, cc, bcc, in that order, repeats kept
  std::optional<file_format::pst::utf8::messaging::NaiveDateTime> delivery_time;
  std::vector<std::string> attachment_file_names;  // the attachments that have a file name
};

// What the index takes of a message as read from `pst`, with its normalized body (fetched by the caller,
// once); its attachments under the names the inbox shows.
SearchableMessage searchable_message(const file_format::pst::Pst& pst,
                                     file_format::pst::utf8::messaging::NormalMessage&& message,
                                     std::optional<std::string> normalized_body);

// The whole second at or before a delivery time, since 1970-01-01T00:00:00 UTC (before 1970 too: the
// time's nanoseconds count forward from that second).
std::int64_t delivery_second(const file_format::pst::utf8::messaging::NaiveDateTime& time);

// The search index of one PST. Messages are numbered by their place in `message_uuids`.
struct MessageUuidSearchEngine {
  std::vector<Uuid> message_uuids;
  util::WordSearchIndex subject_index;
  util::WordSearchIndex body_index;
  util::WordSearchIndex sender_name_index;
  util::WordSearchIndex recipient_name_index;
  util::WordSearchIndex attachment_file_name_index;
  // (whole seconds since 1970-01-01T00:00:00 UTC, rounded down, also before 1970; a message delivered in that
  // second), sorted: one array instead of a tree node and a list per second.
  std::vector<std::pair<std::int64_t, util::WordSearchIndexOrdinal>> delivery_time_index;

  // Collects the words of messages, one builder per thread or task of a build; the builders' words are packed
  // into the engine together, each index on its own (and freed as they are taken).
  class Builder {
   public:
    void add(util::WordSearchIndexOrdinal ordinal, const SearchableMessage& message);
    // The engine of `message_uuids` (message i is ordinal i) from every builder's words; the builders are
    // left empty. Packs the five indexes in parallel on the work pool.
    static MessageUuidSearchEngine finish(std::vector<Uuid> message_uuids, std::vector<Builder> parts);

   private:
    util::WordSearchIndex::Builder subject_;
    util::WordSearchIndex::Builder body_;
    util::WordSearchIndex::Builder sender_name_;
    util::WordSearchIndex::Builder recipient_name_;
    util::WordSearchIndex::Builder attachment_file_name_;
    std::vector<std::pair<std::int64_t, util::WordSearchIndexOrdinal>> delivery_seconds_;
  };

  // Reads and indexes the messages on the work pool, whatever their class; a message that does not read is
  // in no index. The waiting thread runs only tasks of this build. The index alone, for the benchmarks; an
  // added PST's index comes from its ingest (api/pst_ingest/).
  static MessageUuidSearchEngine build(const file_format::pst::Pst& pst,
                                       std::span<const uuid_forest::UuidTreeMessage> messages);
  // The same from messages given by `read(i)` for message i of `message_uuids` (none: it did not read); `read`
  // is called on pool threads.
  static MessageUuidSearchEngine build_from(std::vector<Uuid> message_uuids,
                                            const std::function<std::optional<SearchableMessage>(std::size_t)>& read);

  // None: no filter (an empty query, or a range whose end is not later than its start). Otherwise exactly the
  // messages that meet every word of every list and the range.
  std::optional<SearchResult> search(const RootServerStateFilterQuery& query) const;

  // Bytes held by the five word indexes.
  std::size_t index_memory_bytes() const;
};

struct SearchEngine {
  std::unordered_map<Uuid, std::shared_ptr<const MessageUuidSearchEngine>> message_uuid_search_engines;
  // No value: no filter for that PST. A PST without an entry has no filter either.
  std::unordered_map<Uuid, std::optional<SearchResult>> search_results;

  // updateFilterQuery: runs the stored query on every engine, with no root lock held, stores the results
  // when the query is still the stored one, and announces SearchEngineHasBeenRun with the context's sender
  // (also when no PST is loaded). Every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // PstFileHasBeenAdded: runs the stored query on the PST's engine (which the ingest stored with its tree)
  // and stores the result (searching again while the query changes meanwhile). PstFileHasBeenRemoved: drops
  // the engine and the result. Other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

 private:
  struct AddedSearch {
    std::shared_ptr<const MessageUuidSearchEngine> engine;
    RootServerStateFilterQuery query;
    std::uint64_t query_stamp = 0;
  };
  static void search_added_pst(SharedRootState& root, const Uuid& pst_uuid);
};

// What the search engine reaches of the root state (api/place.hpp): its engines (which the ingest stores)
// and results, the stored filter query with its stamp, and the stamp of the query its stored results answer.
struct SearchEnginePlace {
  using Inputs = std::tuple<>;
  SearchEngine& search_engine;
  const RootServerStateFilterQuery& filter_query;
  const std::uint64_t& filter_query_stamp;
  std::uint64_t& search_results_stamp;
  static SearchEnginePlace of(RootServerState& state);
};

}  // namespace velmor::api::search_engine
