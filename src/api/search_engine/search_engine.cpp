#include "api/search_engine/search_engine.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/stamped_load.hpp"
#include "api/uuid_forest/uuid_tree.hpp"
#include "api/web_page_action.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace velmor::api::search_engine {

namespace {

using util::WordSearchHit;
using util::WordSearchIndex;
using util::WordSearchIndexOrdinal;
using util::WordSearchResult;

// Messages read per task of a build: each task fills indexes of its own, merged when every task is done, so
// no lock is taken per word.
constexpr std::size_t kMessagesPerTask = 256;

struct TaskIndexes {
  WordSearchIndex::Builder subject;
  WordSearchIndex::Builder body;
  WordSearchIndex::Builder sender_name;
  WordSearchIndex::Builder recipient_name;
  WordSearchIndex::Builder attachment_file_name;
  std::vector<std::pair<std::int64_t, WordSearchIndexOrdinal>> delivery_seconds;

  void merge(TaskIndexes&& other) {
    subject.merge(std::move(other.subject));
    body.merge(std::move(other.body));
    sender_name.merge(std::move(other.sender_name));
    recipient_name.merge(std::move(other.recipient_name));
    attachment_file_name.merge(std::move(other.attachment_file_name));
    delivery_seconds.insert(delivery_seconds.end(), other.delivery_seconds.begin(), other.delivery_seconds.end());
  }
};

void insert_words(WordSearchIndex::Builder& index, WordSearchIndexOrdinal message, std::string_view text) {
  for (const auto word : util::split_words(text)) index.insert_word(message, word);
}

void index_message(const SearchableMessage& message, WordSearchIndexOrdinal ordinal, TaskIndexes& out) {
  if (message.normalized_body) {
    for (const auto word : util::split_words(*message.normalized_body)) {
      if (word.size() <= kBodyWordByteLimit) out.body.insert_word(ordinal, word);
    }
  }
  if (message.subject) insert_words(out.subject, ordinal, *message.subject);
  if (message.sender_name) insert_words(out.sender_name, ordinal, *message.sender_name);
  // A name that stands in two lists counts once; a word shared by two different names counts twice. Sorted,
  // so that a message with tens of thousands of names is not compared name by name.
  std::vector<std::string_view> names(message.recipient_names.begin(), message.recipient_names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto name : names) insert_words(out.recipient_name, ordinal, name);
  if (message.delivery_time) out.delivery_seconds.emplace_back(delivery_second(*message.delivery_time), ordinal);
  for (const auto& name : message.attachment_file_names) insert_words(out.attachment_file_name, ordinal, name);
}

SearchableMessage searchable(const file_format::pst::Pst& pst, file_format::pst::utf8::messaging::NormalMessage&& message) {
  SearchableMessage out;
  // A body that cannot be fetched counts as no body.
  if (auto body = pst.get_message_normalized_body(message); body && *body) out.normalized_body = std::move(**body);
  for (const auto name : message.recipient_names()) out.recipient_names.emplace_back(name);
  // Under the name the inbox shows for each attachment.
  if (message.attachment_previews) {
    for (const auto& [id, attachment] : *message.attachment_previews) {
      if (auto name = message.attachment_name(pst.database(), attachment)) out.attachment_file_names.push_back(std::move(*name));
    }
  }
  out.subject = std::move(message.subject);
  out.sender_name = std::move(message.sender_name);
  out.delivery_time = message.message_delivery_time;
  return out;
}

// Keeps the hits of `into` that are also in `hits`, adding their scores. Both sorted by ordinal.
void intersect(WordSearchResult& into, const WordSearchResult& hits) {
  std::size_t kept = 0;
  std::size_t j = 0;
  for (const auto& hit : into) {
    while (j < hits.size() && hits[j].ordinal < hit.ordinal) ++j;
    if (j == hits.size()) break;
    if (hits[j].ordinal == hit.ordinal) into[kept++] = {hit.ordinal, hit.score + hits[j].score};
  }
  into.resize(kept);
}

}  // namespace

std::int64_t delivery_second(const file_format::pst::utf8::messaging::NaiveDateTime& time) {
  // unix_seconds is already the floor: the nanoseconds (0 to 999,999,999) count forward from it.
  return time.unix_seconds;
}

MessageUuidSearchEngine MessageUuidSearchEngine::build(const file_format::pst::Pst& pst,
                                                       std::span<const uuid_forest::UuidTreeMessage> messages) {
  std::vector<Uuid> uuids;
  uuids.reserve(messages.size());
  for (const auto& message : messages) uuids.push_back(message.message_uuid);
  return build_from(std::move(uuids), [&](std::size_t i) -> std::optional<SearchableMessage> {
    // A message that does not read is left out of every index; the error is dropped.
    auto message = pst.read_normal_message(messages[i].nid);
    if (!message) return std::nullopt;
    return searchable(pst, std::move(*message));
  });
}

MessageUuidSearchEngine MessageUuidSearchEngine::build_from(
    std::vector<Uuid> message_uuids, const std::function<std::optional<SearchableMessage>(std::size_t)>& read) {
  MessageUuidSearchEngine engine;
  engine.message_uuids = std::move(message_uuids);
  const std::size_t count = engine.message_uuids.size();
  std::vector<TaskIndexes> parts;
  std::mutex parts_mutex;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kMessagesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        TaskIndexes part;
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          const auto message = read(i);
                          if (message) index_message(*message, static_cast<WordSearchIndexOrdinal>(i), part);
                        }
                        std::lock_guard lock(parts_mutex);
                        parts.push_back(std::move(part));
                      });
  });
  TaskIndexes all;
  for (auto& part : parts) all.merge(std::move(part));
  parts.clear();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { engine.subject_index = all.subject.build(); },
                         [&] { engine.body_index = all.body.build(); },
                         [&] { engine.sender_name_index = all.sender_name.build(); },
                         [&] { engine.recipient_name_index = all.recipient_name.build(); },
                         [&] { engine.attachment_file_name_index = all.attachment_file_name.build(); });
  });
  std::sort(all.delivery_seconds.begin(), all.delivery_seconds.end());
  for (const auto& [second, ordinal] : all.delivery_seconds) engine.delivery_time_index[second].push_back(ordinal);
  return engine;
}

std::optional<SearchResult> MessageUuidSearchEngine::search(const RootServerStateFilterQuery& query) const {
  if (query.is_empty()) return std::nullopt;
  std::vector<WordSearchResult> hit_sets;

  if (query.from || query.to) {
    if (query.from && query.to && !query.from->is_before(*query.to)) return std::nullopt;
    // Whole seconds, both included; OffsetDateTime's nanoseconds count forward, so its seconds are the floor.
    const std::int64_t low = query.from ? query.from->unix_seconds : INT64_MIN;
    const std::int64_t high = query.to ? query.to->unix_seconds : INT64_MAX;
    WordSearchResult in_range;
    for (auto it = delivery_time_index.lower_bound(low); it != delivery_time_index.end() && it->first <= high; ++it) {
      for (const auto ordinal : it->second) in_range.push_back({ordinal, 0.0F});
    }
    if (in_range.empty()) return SearchResult{};
    std::sort(in_range.begin(), in_range.end(), [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
    hit_sets.push_back(std::move(in_range));
  }

  const bool regular = query.search_mode == RootWebPageStateFilterMode::Regular;
  const std::pair<const std::vector<std::string>*, const WordSearchIndex*> lists[] = {
      {&query.subject_words, &subject_index},
      {&query.body_words, &body_index},
      {&query.sender_name_words, &sender_name_index},
      {&query.recipient_name_words, &recipient_name_index},
      {&query.attachment_file_name_words, &attachment_file_name_index},
  };
  for (const auto& [words, index] : lists) {
    for (const auto& word : *words) {
      auto hits = regular ? index->search(WordSearchIndex::Words::Regular, word)
                          : index->search(WordSearchIndex::Words::Lowercase, util::to_lowercase(word));
      // Every message must be in every hit set: one empty set empties the result.
      if (hits.empty()) return SearchResult{};
      hit_sets.push_back(std::move(hits));
    }
  }

  WordSearchResult kept = std::move(hit_sets.front());
  for (std::size_t k = 1; k < hit_sets.size() && !kept.empty(); ++k) intersect(kept, hit_sets[k]);
  SearchResult result;
  result.reserve(kept.size());
  for (const auto& hit : kept) {
    if (hit.ordinal < message_uuids.size()) result.emplace(message_uuids[hit.ordinal], hit.score);
  }
  return result;
}

std::size_t MessageUuidSearchEngine::index_memory_bytes() const {
  return subject_index.memory_bytes() + body_index.memory_bytes() + sender_name_index.memory_bytes() +
         recipient_name_index.memory_bytes() + attachment_file_name_index.memory_bytes();
}

void SearchEngine::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  if (action.get<WebPageAction::UpdateFilterQuery>() == nullptr) return;
  SharedRootState& root = *context.root;
  // The stored query, its stamp and the engines, copied in one short read hold; the searches run without the
  // root lock (an engine never changes once built).
  std::uint64_t stamp = 0;
  RootServerStateFilterQuery query;
  std::vector<std::pair<Uuid, std::shared_ptr<const MessageUuidSearchEngine>>> engines;
  {
    std::shared_lock lock(root.lock);
    stamp = root.state.filter_query_stamp;
    query = root.state.sidepanel.filter_query;
    engines.assign(root.state.search_engine.message_uuid_search_engines.begin(),
                   root.state.search_engine.message_uuid_search_engines.end());
  }
  read_then_store_if_current(
      root, stamp,
      [&] {
        std::vector<std::pair<Uuid, std::optional<SearchResult>>> results;
        results.reserve(engines.size());
        for (const auto& [pst_uuid, engine] : engines) results.emplace_back(pst_uuid, engine->search(query));
        return results;
      },
      [](RootServerState& state) { return &state.filter_query_stamp; },
      [&](RootServerState& state, std::vector<std::pair<Uuid, std::optional<SearchResult>>> results) {
        auto& own = state.search_engine;
        // A PST added meanwhile stored its own result of this same query: it stays. Entries of PSTs that no
        // longer have an engine go.
        for (auto& [pst_uuid, result] : results) {
          if (own.message_uuid_search_engines.contains(pst_uuid)) own.search_results[pst_uuid] = std::move(result);
        }
        std::erase_if(own.search_results,
                      [&](const auto& entry) { return !own.message_uuid_search_engines.contains(entry.first); });
        state.search_results_stamp = stamp;
      });
  context.send(ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
}

void SearchEngine::on_server_event(const RootContext& context, const ServerEvent& event) {
  SharedRootState& root = *context.root;
  if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    const Uuid pst_uuid = added->pst_uuid;
    std::optional<file_format::pst::Pst> pst;
    std::vector<uuid_forest::UuidTreeMessage> messages;
    {
      std::shared_lock lock(root.lock);
      if (const auto it = root.state.psts.find(pst_uuid); it != root.state.psts.end()) pst = it->second;
      const auto& trees = root.state.unfiltered_uuid_forest.trees;
      if (const auto it = trees.find(pst_uuid); pst && it != trees.end()) {
        messages.reserve(it->second.messages.size());
        for (const auto& [uuid, message] : it->second.messages) messages.push_back(message);
      }
    }
    // A PST removed before its addition is handled gets no engine: its removal has been handled already and
    // would never drop it.
    if (!pst) return;
    std::shared_ptr<const MessageUuidSearchEngine> engine =
        std::make_shared<const MessageUuidSearchEngine>(MessageUuidSearchEngine::build(*pst, messages));
    // The result stored with the engine is that of the query stored at that moment: when the query changes
    // during a search, the search runs again, so the PST can never keep the previous query's result, nor be
    // left without an entry by the change's own run.
    for (;;) {
      std::uint64_t stamp = 0;
      RootServerStateFilterQuery query;
      {
        std::shared_lock lock(root.lock);
        stamp = root.state.filter_query_stamp;
        query = root.state.sidepanel.filter_query;
      }
      auto result = engine->search(query);
      std::unique_lock lock(root.lock);
      if (!root.state.psts.contains(pst_uuid)) return;
      if (root.state.filter_query_stamp != stamp) continue;
      root.state.search_engine.message_uuid_search_engines.insert_or_assign(pst_uuid, std::move(engine));
      root.state.search_engine.search_results.insert_or_assign(pst_uuid, std::move(result));
      return;
    }
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    std::shared_ptr<const MessageUuidSearchEngine> dropped;  // freed after the lock is released
    std::optional<std::optional<SearchResult>> dropped_result;
    std::unique_lock lock(root.lock);
    auto& own = root.state.search_engine;
    if (const auto it = own.message_uuid_search_engines.find(removed->pst_uuid);
        it != own.message_uuid_search_engines.end()) {
      dropped = std::move(it->second);
      own.message_uuid_search_engines.erase(it);
    }
    if (const auto it = own.search_results.find(removed->pst_uuid); it != own.search_results.end()) {
      dropped_result = std::move(it->second);
      own.search_results.erase(it);
    }
    lock.unlock();
  }
}

}  // namespace velmor::api::search_engine
