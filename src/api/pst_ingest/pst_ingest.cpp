#include "api/pst_ingest/pst_ingest.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "api/pst_read_log.hpp"
#include "api/server_event.hpp"
#include "api/stage.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace velmor::api::pst_ingest {

namespace {

using message_summaries::MessageFields;
using message_summaries::PstMessageSummaries;
using search_engine::MessageUuidSearchEngine;

// Messages read per task: enough to keep the pool busy, few enough that a task's fields stay small.
constexpr std::size_t kMessagesPerTask = 256;

struct Folders {
  uuid_forest::UuidTree tree;
  std::vector<std::pair<NodeId, std::optional<std::string>>> names;
};

// The tree, every folder read once; its display name kept for the summaries.
Folders read_folders(const file_format::pst::Pst& pst, const Uuid& pst_uuid, const UuidLedger& ledger) {
  Folders out;
  // Kept per pool thread, without a lock: a tree of many small folders reads them at a fast pace.
  tbb::enumerable_thread_specific<std::vector<std::pair<NodeId, std::optional<std::string>>>> names;
  const uuid_forest::UuidTreeFolderReader read_folder = [&](NodeId nid) {
    auto skeleton = uuid_forest::read_folder_skeleton(pst, nid);
    if (skeleton) names.local().emplace_back(nid, std::move(skeleton->display_name));
    return skeleton;
  };
  // Every folder that reads is in the tree, so these are the names of the tree's folders.
  std::size_t message_nodes = 0;
  for (const auto& [nid, entry] : pst.node_btree()) {
    if (nid.node_type().tag == file_format::pst::utf8::ndb::NodeTypeTag::NormalMessage) ++message_nodes;
  }
  out.tree = uuid_forest::UuidTree::build(pst_uuid, read_folder, ledger, message_nodes);
  std::size_t name_count = 0;
  for (const auto& part : names) name_count += part.size();
  out.names.reserve(name_count);
  for (auto& part : names) std::move(part.begin(), part.end(), std::back_inserter(out.names));
  return out;
}

// Every message of the tree read once: its summary fields and its words.
PstIngest::Output read_messages(const file_format::pst::Pst& pst, const uuid_forest::UuidTree& tree,
                                std::span<const std::pair<NodeId, std::optional<std::string>>> folder_names) {
  // By ascending node id; the index numbers the messages in that order.
  std::vector<std::pair<NodeId, Uuid>> messages;
  messages.reserve(tree.messages.size());
  for (const auto& [uuid, message] : tree.messages) messages.emplace_back(message.nid, uuid);
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });

  PstMessageSummaries::Builder summaries;
  summaries.reserve(messages.size());
  std::mutex summaries_mutex;
  // One word builder per pool thread, not per task: a task's words would otherwise be held once per task
  // (each distinct word of each task a string of its own) until the packing.
  tbb::enumerable_thread_specific<MessageUuidSearchEngine::Builder> words_per_thread;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, messages.size(), kMessagesPerTask),
        [&](const tbb::blocked_range<std::size_t>& range) {
          std::vector<MessageFields> fields;
          fields.reserve(range.size());
          auto& words = words_per_thread.local();
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const NodeId nid = messages[i].first;
            // Only what the summaries and the index take is decoded.
            auto message = pst.read_message_listing(nid);
            if (!message) {
              log_unreadable_message(pst, nid, message.error());
              continue;
            }
            // The body normalised once: the preview is its beginning, the index takes its words.
            auto body = body_or_log(pst, nid, "preview", pst.get_message_normalized_body(*message));
            std::optional<std::string> preview;
            if (body) {
              preview = file_format::pst::utf8::messaging::preview_of(*body, file_format::pst::Pst::kMessagePreviewLimit);
            }
            // Each text is moved, never copied, from the message to the index's input and then to the task's
            // fields: it is held once until the summaries take their copy.
            auto message_class = std::move(message->message_class);
            auto searchable = search_engine::searchable_message(pst, std::move(*message), std::move(body));
            words.add(static_cast<util::WordSearchIndexOrdinal>(i), searchable);
            fields.push_back({nid, std::move(message_class), std::move(searchable.subject),
                              std::move(searchable.sender_name), std::move(searchable.recipient_names),
                              searchable.delivery_time, std::move(preview)});
          }
          std::lock_guard lock(summaries_mutex);
          for (const auto& f : fields) summaries.add_message(f);
        });
  });
  for (const auto& [nid, name] : folder_names) summaries.add_folder(nid, name);

  std::vector<Uuid> uuids;
  uuids.reserve(messages.size());
  for (const auto& [nid, uuid] : messages) uuids.push_back(uuid);
  messages = {};
  std::vector<MessageUuidSearchEngine::Builder> parts;
  parts.reserve(words_per_thread.size());
  for (auto& words : words_per_thread) parts.push_back(std::move(words));
  words_per_thread.clear();
  PstIngest::Output out;
  // The summaries are finished on one thread while the index is packed on the others.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] { out.summaries = std::make_shared<const PstMessageSummaries>(std::move(summaries).finish()); },
        [&] {
          out.engine = std::make_shared<const MessageUuidSearchEngine>(
              MessageUuidSearchEngine::Builder::finish(std::move(uuids), std::move(parts)));
        });
  });
  return out;
}

}  // namespace

std::optional<PstIngest::Input> PstIngest::take(const PstIngestPlace& state, const Uuid& pst_uuid) {
  const auto pst = state.psts.find(pst_uuid);
  if (pst == state.psts.end()) return std::nullopt;
  auto folders = read_folders(pst->second, pst_uuid, state.uuid_ledger);
  return Input{pst_uuid, pst->second, std::move(folders.tree), std::move(folders.names)};
}

PstIngest::Output PstIngest::read(const Input& input) { return read_messages(input.pst, input.tree, input.folder_names); }

bool PstIngest::still_current(const PstIngestPlace& state, const Input& input) {
  // The same opened file: a PST loaded again under the same uuid is another database (the input keeps its
  // own alive, so the address cannot be reused meanwhile).
  const auto pst = state.psts.find(input.pst_uuid);
  return pst != state.psts.end() && &pst->second.database() == &input.pst.database();
}

void PstIngest::store(PstIngestPlace& state, Input& input, Output output) {
  state.unfiltered_uuid_forest.trees.insert_or_assign(input.pst_uuid,
                                                      std::make_shared<const uuid_forest::UuidTree>(std::move(input.tree)));
  state.message_summaries.psts.insert_or_assign(input.pst_uuid, std::move(output.summaries));
  state.search_engine.message_uuid_search_engines.insert_or_assign(input.pst_uuid, std::move(output.engine));
}

void PstIngest::on_server_event(const RootContext& context, const ServerEvent& event) {
  const auto* added = std::get_if<ServerEvent::PstFileHasBeenAdded>(&event.value);
  if (added == nullptr) return;
  const Uuid pst_uuid = added->pst_uuid;
  run_stage<PstIngestPlace>(
      *context.root, [&](const PstIngestPlace& state) { return take(state, pst_uuid); },
      [](const Input& input) { return std::optional<Output>(read(input)); },
      [](const PstIngestPlace& state, const Input& input) {
        return still_current(state, input) ? StageCheck::Store : StageCheck::Drop;
      },
      store);
}

PstIngestResult ingest_pst(const file_format::pst::Pst& pst, const Uuid& pst_uuid, const UuidLedger& ledger) {
  auto folders = read_folders(pst, pst_uuid, ledger);
  auto output = read_messages(pst, folders.tree, folders.names);
  return {std::move(folders.tree), std::move(output.summaries), std::move(output.engine)};
}

}  // namespace velmor::api::pst_ingest
