// The hierarchy's nodes as the page state writes them: the text of their dump, written directly and kept
// between page-state requests, and the JSON values read back from it.
#include <algorithm>
#include <climits>
#include <iterator>

#include <fmt/format.h>

#include "api/common.hpp"
#include "api/inbox/inbox.hpp"

namespace velmor::api::inbox {

namespace {

using Json = nlohmann::ordered_json;

std::size_t pst_node_count(const std::vector<InboxServerStateHierarchyNode>& nodes) {
  return static_cast<std::size_t>(std::count_if(nodes.begin(), nodes.end(), [](const auto& node) {
    return std::holds_alternative<InboxServerStateHierarchyPstNode>(node);
  }));
}

// Walks the nodes in order with what the page shows of each: a PST node with its index among the PST nodes
// and the index counted from the end; a folder node with its unmarked, red and blue message counts (the
// unmarked ones are the listed ones less the marked ones, never below 0).
template <class OnPst, class OnFolder>
void visit_nodes(const std::vector<InboxServerStateHierarchyNode>& nodes, const std::vector<HierarchyNodeMarks>& marks,
                 OnPst&& on_pst, OnFolder&& on_folder) {
  const std::size_t pst_count = pst_node_count(nodes);
  std::size_t pst_index = 0;
  auto mark = marks.begin();
  for (std::size_t node_index = 0; node_index < nodes.size(); ++node_index) {
    if (const auto* pst = std::get_if<InboxServerStateHierarchyPstNode>(&nodes[node_index])) {
      on_pst(*pst, pst_index, pst_count - 1 - pst_index);
      ++pst_index;
      continue;
    }
    const auto& folder = std::get<InboxServerStateHierarchyFolderNode>(nodes[node_index]);
    while (mark != marks.end() && mark->node_index < node_index) ++mark;
    const bool marked = mark != marks.end() && mark->node_index == node_index;
    const std::uint64_t red = marked ? mark->red : 0;
    const std::uint64_t blue = marked ? mark->blue : 0;
    const std::uint64_t listed = folder.message_uuids.size();
    const std::uint64_t unmarked = listed > red + blue ? listed - red - blue : 0;
    const auto depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(folder.depth, UINT32_MAX));
    on_folder(folder, unmarked, depth, red, blue);
  }
}

// A JSON string as the page state's dump writes it.
void append_string(std::string& out, const std::string& text) {
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The values are those of the text, so that the nodes are written one way only.
Json hierarchy_nodes_json(const std::vector<InboxServerStateHierarchyNode>& nodes,
                          const std::vector<HierarchyNodeMarks>& marks) {
  return Json::parse(hierarchy_nodes_text(nodes, marks));
}

std::string hierarchy_nodes_text(const std::vector<InboxServerStateHierarchyNode>& nodes,
                                 const std::vector<HierarchyNodeMarks>& marks) {
  std::string out;
  out.reserve(2 + nodes.size() * 160);
  out += '[';
  bool first = true;
  auto out_it = std::back_inserter(out);
  visit_nodes(
      nodes, marks,
      [&](const InboxServerStateHierarchyPstNode& pst, std::size_t index, std::size_t rev_index) {
        out += first ? "" : ",";
        first = false;
        fmt::format_to(out_it, R"({{"t":"pst","c":{{"uuid":"{}","name":)", pst.uuid.to_string());
        append_string(out, pst.name);
        fmt::format_to(out_it, R"(,"index":{},"revIndex":{}}}}})", index, rev_index);
      },
      [&](const InboxServerStateHierarchyFolderNode& folder, std::uint64_t unmarked, std::uint32_t depth,
          std::uint64_t red, std::uint64_t blue) {
        out += first ? "" : ",";
        first = false;
        fmt::format_to(out_it, R"({{"t":"folder","c":{{"uuid":"{}","name":)", folder.uuid.to_string());
        if (folder.name) {
          append_string(out, *folder.name);
        } else {
          out += "null";
        }
        fmt::format_to(out_it, R"(,"messageCount":{},"depth":{},"redMessageCount":{},"blueMessageCount":{}}}}})",
                       unmarked, depth, red, blue);
      });
  out += ']';
  return out;
}

HierarchyNodesText& HierarchyNodesText::operator=(const HierarchyNodesText& other) {
  if (this == &other) return *this;
  const std::lock_guard lock(mutex_);
  version_.reset();
  marks_.clear();
  piece_ = {};
  return *this;
}

PageStatePiece HierarchyNodesText::get(const std::vector<InboxServerStateHierarchyNode>& nodes, std::uint64_t version,
                                       const std::vector<HierarchyNodeMarks>& marks) const {
  const std::lock_guard lock(mutex_);
  if (version_ != version || marks_ != marks || !piece_.text) {
    piece_ = {page_state_piece_key(), std::make_shared<const std::string>(hierarchy_nodes_text(nodes, marks))};
    version_ = version;
    marks_ = marks;
  }
  return piece_;
}

}  // namespace velmor::api::inbox
