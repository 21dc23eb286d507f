#include "api/inbox/inbox.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <fmt/core.h>

#include "api/common.hpp"
#include "api/place.hpp"
#include "api/server_event.hpp"
#include "api/stage.hpp"
#include "api/stamped_load.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::inbox {

namespace {

using uuid_forest::UuidTree;
using uuid_forest::UuidTreeFolder;
using uuid_forest::UuidTreeMessage;

template <class Change>
void write(const SharedRoot& root, Change&& change) {
  change(write_place<InboxPlace>(root)->inbox);
}

// Repairs the selected folder after a rebuild: kept while the filtered forest holds it, else the first
// folder of the hierarchy with messages of its own, else none.
void repair_selected_folder(const SharedRoot& root) {
  std::optional<Uuid> first_with_messages;
  {
    const auto place = read_place<InboxPlace>(root);
    const auto& inbox = place->inbox;
    if (inbox.selected_folder.folder_uuid &&
        place->filtered_uuid_forest.contains_folder_uuid(*inbox.selected_folder.folder_uuid)) {
      return;
    }
    for (const auto& node : inbox.hierarchy.nodes) {
      const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (folder != nullptr && !folder->message_uuids.empty()) {
        first_with_messages = folder->uuid;
        break;
      }
    }
  }
  write(root, [&](InboxServerState& inbox) { inbox.selected_folder.folder_uuid = first_with_messages; });
}

}  // namespace

bool hierarchy_name_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const std::string_view ka = a ? std::string_view(*a) : std::string_view();
  const std::string_view kb = b ? std::string_view(*b) : std::string_view();
  return ka < kb;  // char_traits<char>::compare is unsigned, byte by byte
}

std::optional<std::vector<InboxServerStateHierarchyNode>> InboxServerStateHierarchy::build_hierarchy_nodes(
    const SharedRoot& root) {
  // PSTs in a stable order: by file name, then by uuid.
  std::vector<std::pair<std::string, Uuid>> psts;
  {
    const auto place = read_place<InboxPlace>(root);
    for (const auto& [uuid, pst] : place->psts) psts.emplace_back(pst_display_name(pst.path()), uuid);
  }
  std::sort(psts.begin(), psts.end());

  // What the visitor needs of one PST: its page name and its folder names.
  struct PstNames {
    std::string pst_name;
    std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;
    std::optional<std::string> folder_name(uuid_forest::NodeId nid) const {
      if (!summaries) return std::nullopt;
      const auto name = summaries->folder_display_name(nid);
      return name ? std::optional<std::string>(*name) : std::nullopt;
    }
  };

  std::vector<InboxServerStateHierarchyNode> nodes;
  for (const auto& [name, pst_uuid] : psts) {
    PstNames names;
    uuid_forest::SharedUuidTree tree;
    {
      const auto place = read_place<InboxPlace>(root);
      const auto found_pst = place->psts.find(pst_uuid);
      const auto& trees = place->filtered_uuid_forest.trees;
      const auto found_tree = trees.find(pst_uuid);
      if (found_pst == place->psts.end() || found_tree == trees.end()) return std::nullopt;
      names.pst_name = pst_display_name(found_pst->second.path());
      names.summaries = place->message_summaries.find(pst_uuid);
      if (!found_tree->second->root_folder_uuid) continue;
      tree = found_tree->second;
    }

    // Pre-order from the root folder, siblings by their names' bytes (an absent name counting as "", equal
    // names in the tree's order), with a stack of its own: any depth is walked, each folder once.
    struct Pending {
      const UuidTreeFolder* folder;
      std::optional<std::string> name;  // a folder's display name; unused for the root folder
    };
    const auto root_folder = tree->folders.find(*tree->root_folder_uuid);
    if (root_folder == tree->folders.end()) continue;
    std::unordered_set<Uuid> visited{root_folder->first};
    std::vector<Pending> stack{{&root_folder->second, std::nullopt}};
    std::vector<Pending> children;
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      const UuidTreeFolder& folder = *next.folder;
      if (folder.depth == 0) {
        nodes.push_back(InboxServerStateHierarchyPstNode{names.pst_name, folder.folder_uuid});
      } else {
        nodes.push_back(InboxServerStateHierarchyFolderNode{folder.message_uuids, std::move(next.name),
                                                            folder.folder_uuid, folder.depth});
      }
      children.clear();
      for (const auto& child : folder.child_folder_uuids) {
        const auto found = tree->folders.find(child);
        if (found == tree->folders.end() || !visited.insert(child).second) continue;
        const UuidTreeFolder& of = found->second;
        children.push_back({&of, of.depth == 0 ? std::nullopt : names.folder_name(of.nid)});
      }
      std::stable_sort(children.begin(), children.end(), [](const Pending& a, const Pending& b) {
        return hierarchy_name_less(a.folder->depth == 0 ? std::nullopt : a.name,
                                   b.folder->depth == 0 ? std::nullopt : b.name);
      });
      for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(std::move(*child));
    }
  }
  return nodes;
}

std::unordered_multimap<Uuid, std::uint32_t> InboxServerStateHierarchy::index_message_nodes(
    const std::vector<InboxServerStateHierarchyNode>& nodes) {
  std::size_t listed = 0;
  for (const auto& node : nodes) {
    if (const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node)) listed += folder->message_uuids.size();
  }
  std::unordered_multimap<Uuid, std::uint32_t> out;
  out.reserve(listed);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&nodes[i])) {
      for (const auto& message : folder->message_uuids) out.emplace(message, static_cast<std::uint32_t>(i));
    }
  }
  return out;
}

namespace {

// The content of the folder `folder_uuid`, made from its PST's message summaries: its address, messages and
// summaries are copied under the read lock; the list is made and sorted with no lock held. No file is read.
InboxServerStateFolderContent read_folder_content(const SharedRoot& root, const std::optional<Uuid>& folder_uuid) {
  using Content = InboxServerStateFolderContent;
  std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;
  std::vector<UuidTreeMessage> entries;
  uuid_forest::NodeId folder_nid;
  {
    const auto place = read_place<InboxPlace>(root);
    if (!folder_uuid) return Content{Content::Empty{}};
    const auto address = place->uuid_ledger.folder_ledger.get_address(*folder_uuid);
    if (!address) return Content{Content::Error{InboxFolderContentError::FolderNotFound}};
    const auto tree = place->filtered_uuid_forest.trees.find(address->pst_uuid);
    if (tree == place->filtered_uuid_forest.trees.end()) {
      return Content{Content::Error{InboxFolderContentError::PstFileIsNotLoaded}};
    }
    auto messages = tree->second->get_folder_messages(*folder_uuid);
    if (!messages) return Content{Content::Error{InboxFolderContentError::FolderNotFound}};
    if (const auto folder = tree->second->folders.find(*folder_uuid);
        folder != tree->second->folders.end() && folder->second.messages_unreadable) {
      return Content{Content::Error{InboxFolderContentError::FolderNotReadable}};
    }
    // A PST whose messages have not been summarised has not been taken in yet.
    summaries = place->psts.contains(address->pst_uuid) ? place->message_summaries.find(address->pst_uuid)
                                                            : nullptr;
    if (!summaries) return Content{Content::Error{InboxFolderContentError::PstFileIsNotLoaded}};
    entries = std::move(*messages);
    folder_nid = address->nid;
  }

  // A message without a summary did not read when its PST was added: it is left out.
  Content::Success success;
  success.messages.reserve(entries.size());
  for (const auto& entry : entries) {
    if (const auto* summary = summaries->find(entry.nid)) success.messages.push_back({entry.message_uuid, summary});
  }
  // Newest first, by the delivery times' RFC 3339 texts; undated ones last.
  std::stable_sort(success.messages.begin(), success.messages.end(),
                   [](const InboxServerStateFolderContentEntry& a, const InboxServerStateFolderContentEntry& b) {
                     return message_summaries::delivered_later_as_text(*a.summary, *b.summary);
                   });
  if (const auto name = summaries->folder_display_name(folder_nid)) success.name = std::string(*name);
  success.summaries = std::move(summaries);
  return Content{std::move(success)};
}

}  // namespace

void InboxServerStateFolder::load_folder(const SharedRoot& root) {
  stamped_load<InboxPlace>(
      *root, [](const InboxPlace& state) -> std::uint64_t& { return state.inbox.selected_folder.load_stamp; },
      [](InboxPlace& state) {
        auto& folder = state.inbox.selected_folder;
        folder.content.value = InboxServerStateFolderContent::Loading{};
        return folder.folder_uuid;
      },
      [&](const std::optional<Uuid>& folder_uuid) { return read_folder_content(root, folder_uuid); },
      [](InboxPlace& state, InboxServerStateFolderContent content) {
        auto& inbox = state.inbox;
        inbox.selected_folder.content = std::move(content);
        inbox.selected_folder.scroll_top_in_px = 0.0F;
        const auto* success = std::get_if<InboxServerStateFolderContent::Success>(&inbox.selected_folder.content.value);
        inbox.selected_message.message_uuid = success != nullptr && !success->messages.empty()
                                                  ? std::optional(success->messages.front().uuid)
                                                  : std::nullopt;
      });
}

void InboxServerState::build_server_state(const SharedRoot& root) {
  // The hierarchy is a stage whose version is the filtered forest's: taken while the inbox is shown and
  // behind the forest; made with no lock held (each PST's tree copied in a brief read hold of its own);
  // stored with that version unless a build from a newer forest stored first. A hierarchy that could not be
  // made (a PST listed without its filtered tree yet) leaves the stored one, and its forest's own event
  // follows. Then the selected folder is repaired and it and the message are loaded again (stamped loads).
  struct Hierarchy {
    std::optional<std::vector<InboxServerStateHierarchyNode>> nodes;
    std::unordered_multimap<Uuid, std::uint32_t> message_node_indexes;
  };
  const bool stored = run_stage<InboxPlace>(
      *root,
      [](const InboxPlace& place) -> std::optional<std::uint64_t> {
        const std::uint64_t version = place.filtered_uuid_forest.version;
        if (!place.inbox.is_visible || place.inbox.filtered_uuid_forest_version == version) return std::nullopt;
        return version;
      },
      [&](std::uint64_t) {
        Hierarchy out{InboxServerStateHierarchy::build_hierarchy_nodes(root), {}};
        if (out.nodes) out.message_node_indexes = InboxServerStateHierarchy::index_message_nodes(*out.nodes);
        return std::optional(std::move(out));
      },
      [](const InboxPlace& place, std::uint64_t version) {
        return version > place.inbox.filtered_uuid_forest_version ? StageCheck::Store : StageCheck::Drop;
      },
      [](InboxPlace& place, std::uint64_t version, Hierarchy&& built) {
        auto& hierarchy = place.inbox.hierarchy;
        if (built.nodes) {
          std::swap(hierarchy.nodes, *built.nodes);  // the old ones are freed after the write hold
          std::swap(hierarchy.message_node_indexes, built.message_node_indexes);
        }
        place.inbox.filtered_uuid_forest_version = version;
      });
  if (!stored) return;
  repair_selected_folder(root);
  InboxServerStateFolder::load_folder(root);
  InboxServerStateMessage::load_message(root);
}

void InboxServerState::on_server_event(const RootContext& context, const ServerEvent& event) {
  if (!std::holds_alternative<ServerEvent::FilteredUuidForestHasChanged>(event.value)) return;
  build_server_state(context.root);
  context.refresh();
}

void InboxServerState::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  const SharedRoot& root = context.root;
  const RootRefresh& refresh = context.refresh;
  using A = WebPageAction;
  if (const auto* view = action.get<A::SelectView>()) {
    write(root, [&](InboxServerState& inbox) { inbox.is_visible = view->view == WebPageActionViewName::Inbox; });
    build_server_state(root);
    refresh();
  } else if (const auto* a = action.get<A::InboxUpdateHierarchyScrollTopInPx>()) {
    write(root, [&](InboxServerState& inbox) { inbox.hierarchy.scroll_top_in_px = a->scroll_top_in_px; });
  } else if (const auto* b = action.get<A::InboxUpdateHierarchyScrollLeftInPx>()) {
    write(root, [&](InboxServerState& inbox) { inbox.hierarchy.scroll_left_in_px = b->scroll_left_in_px; });
  } else if (const auto* c = action.get<A::InboxUpdateHierarchyWidthInPx>()) {
    write(root, [&](InboxServerState& inbox) { inbox.hierarchy.width_in_px = c->width_in_px; });
  } else if (const auto* select = action.get<A::InboxSelectFolder>()) {
    write(root, [&](InboxServerState& inbox) {
      inbox.open_attachment_error.reset();
      inbox.selected_folder.folder_uuid = select->folder_uuid;
    });
    refresh();
    InboxServerStateFolder::load_folder(root);
    refresh();
    InboxServerStateMessage::load_message(root);
    refresh();
  } else if (const auto* d = action.get<A::InboxUpdateSelectedFolderScrollTopInPx>()) {
    write(root, [&](InboxServerState& inbox) { inbox.selected_folder.scroll_top_in_px = d->scroll_top_in_px; });
  } else if (const auto* e = action.get<A::InboxUpdateSelectedFolderWidthInPx>()) {
    write(root, [&](InboxServerState& inbox) { inbox.selected_folder.width_in_px = e->width_in_px; });
  } else if (const auto* items = action.get<A::InboxUpdateSelectedFolderItemsAbove>()) {
    auto place = write_place<InboxPlace>(root);
    auto* success = std::get_if<InboxServerStateFolderContent::Success>(&place->inbox.selected_folder.content.value);
    if (success == nullptr) return;
    success->items_above = message_window_start(items->items_above, success->messages.size());
    refresh();  // only queues a request
  } else {
    inbox_dispatch_message_action(context, action);
  }
}

InboxServerStateFolderContentMessage InboxServerStateFolderContent::Success::message(std::size_t i) const {
  const auto& entry = messages[i];
  const auto& summary = *entry.summary;
  const auto text = [](std::optional<std::string_view> view) {
    return view ? std::optional<std::string>(*view) : std::nullopt;
  };
  InboxServerStateFolderContentMessage out;
  out.class_ = text(summaries->message_class(summary));
  out.subject = text(summaries->subject(summary));
  out.from = text(summaries->sender_name(summary));
  out.preview = text(summaries->preview(summary));
  if (const auto time = summaries->delivery_time(summary)) out.message_delivery_time = rfc3339_utc(*time);
  out.uuid = entry.uuid;
  return out;
}

std::string rfc3339_utc(const file_format::pst::utf8::messaging::NaiveDateTime& time) {
  std::string out = time.year >= 0 && time.year <= 9999 ? fmt::format("{:04}", time.year)
                                                         : fmt::format("{:+05}", time.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", time.month, time.day, time.hour, time.minute, time.second);
  const std::uint32_t ns = time.nanosecond % 1'000'000'000U;
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += "+00:00";
  return out;
}

}  // namespace velmor::api::inbox
