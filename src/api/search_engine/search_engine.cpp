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

#include "api/server_event.hpp"
#include "api/stage.hpp"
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

}  // namespace

void MessageUuidSearchEngine::Builder::add(WordSearchIndexOrdinal ordinal, const SearchableMessage& message) {
  if (message.normalized_body) body_.insert_words(ordinal, *message.normalized_body, kBodyWordByteLimit);
  if (message.subject) subject_.insert_words(ordinal, *message.subject);
  if (message.sender_name) sender_name_.insert_words(ordinal, *message.sender_name);
  // A name that stands in two lists counts once; a word shared by two different names counts twice. Sorted,
  // so that a message with tens of thousands of names is not compared name by name.
  std::vector<std::string_view> names(message.recipient_names.begin(), message.recipient_names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto name : names) recipient_name_.insert_words(ordinal, name);
  if (message.delivery_time) delivery_seconds_.emplace_back(delivery_second(*message.delivery_time), ordinal);
  for (const auto& name : message.attachment_file_names) attachment_file_name_.insert_words(ordinal, name);
}

MessageUuidSearchEngine MessageUuidSearchEngine::Builder::finish(std::vector<Uuid> message_uuids,
                                                                 std::vector<Builder> parts) {
  MessageUuidSearchEngine engine;
  engine.message_uuids = std::move(message_uuids);
  // Each index packs the words of every part itself, in parallel with the others and on the pool within.
  std::vector<WordSearchIndex::Builder> subject, body, sender_name, recipient_name, attachment_file_name;
  std::vector<std::pair<std::int64_t, WordSearchIndexOrdinal>> delivery_seconds;
  for (auto& part : parts) {
    subject.push_back(std::move(part.subject_));
    body.push_back(std::move(part.body_));
    sender_name.push_back(std::move(part.sender_name_));
    recipient_name.push_back(std::move(part.recipient_name_));
    attachment_file_name.push_back(std::move(part.attachment_file_name_));
    delivery_seconds.insert(delivery_seconds.end(), part.delivery_seconds_.begin(), part.delivery_seconds_.end());
    part = Builder{};
  }
  std::vector<Builder>().swap(parts);
  const WordSearchIndex::ParallelFor on_pool = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { task(i); });
  };
  using util::WordSearchIndex;
  const auto pack = [&](std::vector<WordSearchIndex::Builder>& words) {
    return WordSearchIndex::Builder::build(std::move(words), on_pool);
  };
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { engine.subject_index = pack(subject); },
                         [&] { engine.body_index = pack(body); },
                         [&] { engine.sender_name_index = pack(sender_name); },
                         [&] { engine.recipient_name_index = pack(recipient_name); },
                         [&] { engine.attachment_file_name_index = pack(attachment_file_name); });
  });
  std::sort(delivery_seconds.begin(), delivery_seconds.end());
  engine.delivery_time_index = std::move(delivery_seconds);
  return engine;
}

SearchableMessage searchable_message(const file_format::pst::Pst& pst,
                                     file_format::pst::utf8::messaging::NormalMessage&& message,
                                     std::optional<std::string> normalized_body) {
  SearchableMessage out;
  out.normalized_body = std::move(normalized_body);
  for (const auto name : message.recipient_names()) out.recipient_names.emplace_back(name);
  // Under the name the inbox shows for each attachment.
  out.attachment_file_names = message.attachment_names(pst.database());
  out.subject = std::move(message.subject);
  out.sender_name = std::move(message.sender_name);
  out.delivery_time = message.message_delivery_time;
  return out;
}

namespace {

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
    // A body that cannot be fetched counts as no body.
    std::optional<std::string> body;
    if (auto fetched = pst.get_message_normalized_body(*message); fetched && *fetched) body = std::move(**fetched);
    return searchable_message(pst, std::move(*message), std::move(body));
  });
}

MessageUuidSearchEngine MessageUuidSearchEngine::build_from(
    std::vector<Uuid> message_uuids, const std::function<std::optional<SearchableMessage>(std::size_t)>& read) {
  const std::size_t count = message_uuids.size();
  std::vector<Builder> parts;
  std::mutex parts_mutex;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kMessagesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        Builder part;
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          const auto message = read(i);
                          if (message) part.add(static_cast<WordSearchIndexOrdinal>(i), *message);
                        }
                        std::lock_guard lock(parts_mutex);
                        parts.push_back(std::move(part));
                      });
  });
  return Builder::finish(std::move(message_uuids), std::move(parts));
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
    for (auto it = std::lower_bound(delivery_time_index.begin(), delivery_time_index.end(), low,
                                    [](const auto& entry, std::int64_t second) { return entry.first < second; });
         it != delivery_time_index.end() && it->first <= high; ++it) {
      in_range.push_back({it->second, 0.0F});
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
  // The stored query, its stamp and the engines, taken in one short read hold; the searches run without the
  // root lock (an engine never changes once built); the results are stored only while that query is still
  // the stored one (a newer query runs its own search).
  struct Input {
    std::uint64_t stamp = 0;
    RootServerStateFilterQuery query;
    std::vector<std::pair<Uuid, std::shared_ptr<const MessageUuidSearchEngine>>> engines;
  };
  using Results = std::vector<std::pair<Uuid, std::optional<SearchResult>>>;
  run_stage<SearchEnginePlace>(
      *context.root,
      [](const SearchEnginePlace& state) {
        const auto& engines = state.search_engine.message_uuid_search_engines;
        return std::optional<Input>(
            Input{state.filter_query_stamp, state.filter_query, {engines.begin(), engines.end()}});
      },
      [](const Input& input) {
        Results results;
        results.reserve(input.engines.size());
        for (const auto& [pst_uuid, engine] : input.engines) results.emplace_back(pst_uuid, engine->search(input.query));
        return std::optional<Results>(std::move(results));
      },
      [](const SearchEnginePlace& state, const Input& input) {
        return state.filter_query_stamp == input.stamp ? StageCheck::Store : StageCheck::Drop;
      },
      [](SearchEnginePlace& state, const Input& input, Results results) {
        auto& own = state.search_engine;
        // A PST added meanwhile stored its own result of this same query: it stays. Entries of PSTs that no
        // longer have an engine go.
        for (auto& [pst_uuid, result] : results) {
          if (own.message_uuid_search_engines.contains(pst_uuid)) own.search_results[pst_uuid] = std::move(result);
        }
        std::erase_if(own.search_results,
                      [&](const auto& entry) { return !own.message_uuid_search_engines.contains(entry.first); });
        state.search_results_stamp = input.stamp;
      });
  context.send(ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
}

void SearchEngine::search_added_pst(SharedRootState& root, const Uuid& pst_uuid) {
  // The result stored for the new engine is that of the query stored when the search began, and only while
  // that query and that engine are still the stored ones; otherwise the search runs again. So the PST can
  // never keep the previous query's result, nor be left without an entry by the change's own run.
  run_stage<SearchEnginePlace>(
      root,
      [&](const SearchEnginePlace& state) -> std::optional<AddedSearch> {
        const auto& engines = state.search_engine.message_uuid_search_engines;
        const auto engine = engines.find(pst_uuid);
        // A PST without an engine (its ingest found it removed) gets no result either.
        if (engine == engines.end()) return std::nullopt;
        return AddedSearch{engine->second, state.filter_query, state.filter_query_stamp};
      },
      [](const AddedSearch& input) { return std::optional(input.engine->search(input.query)); },
      [&](const SearchEnginePlace& state, const AddedSearch& input) {
        const auto& engines = state.search_engine.message_uuid_search_engines;
        const auto engine = engines.find(pst_uuid);
        if (engine == engines.end()) return StageCheck::Drop;
        return engine->second == input.engine && state.filter_query_stamp == input.query_stamp ? StageCheck::Store
                                                                                                : StageCheck::RunAgain;
      },
      [&](SearchEnginePlace& state, const AddedSearch&, std::optional<SearchResult> result) {
        state.search_engine.search_results.insert_or_assign(pst_uuid, std::move(result));
      });
}

void SearchEngine::on_server_event(const RootContext& context, const ServerEvent& event) {
  SharedRootState& root = *context.root;
  if (const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value)) {
    search_added_pst(root, added->pst_uuid);
  } else if (const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value)) {
    std::shared_ptr<const MessageUuidSearchEngine> dropped;  // freed after the lock is released
    std::optional<std::optional<SearchResult>> dropped_result;
    auto place = write_place<SearchEnginePlace>(root);
    auto& own = place->search_engine;
    if (const auto it = own.message_uuid_search_engines.find(removed->pst_uuid);
        it != own.message_uuid_search_engines.end()) {
      dropped = std::move(it->second);
      own.message_uuid_search_engines.erase(it);
    }
    if (const auto it = own.search_results.find(removed->pst_uuid); it != own.search_results.end()) {
      dropped_result = std::move(it->second);
      own.search_results.erase(it);
    }
  }
}

}  // namespace velmor::api::search_engine
