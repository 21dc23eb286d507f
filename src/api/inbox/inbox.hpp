// The inbox view's back-end state: the folder hierarchy of every loaded PST (built from the filtered uuid
// forest), the selected folder with its message list, and the selected message with its bodies and
// attachments. It is a field of the root state and lives behind the root's lock; every operation here takes
// that lock itself, briefly, and releases it before it reads a file (reading the selected message is the
// one long read hold).
//
// Loads are stamped (api/stamped_load.hpp): a folder or message load stores its result only when no newer
// load of the same kind began meanwhile, so two quick selections always end with the content of the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/attachment_opening.hpp"
#include "api/loaded_psts.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/page_state_text.hpp"
#include "api/red_or_blue_classifier/red_or_blue_classifier.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "api/uuid_ledger.hpp"
#include "api/root_context.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "util/uuid.hpp"

namespace velmor::api::inbox {

using util::Uuid;

// --- hierarchy ---

struct InboxServerStateHierarchyPstNode {
  std::string name;  // the PST file's name, lossy UTF-8
  Uuid uuid;         // the root folder of its filtered tree
};

struct InboxServerStateHierarchyFolderNode {
  std::vector<Uuid> message_uuids;  // own messages in the filtered tree
  std::optional<std::string> name;  // display name; none when the folder record does not read
  Uuid uuid;
  std::uint64_t depth = 0;  // top-level folders have depth 1
};

using InboxServerStateHierarchyNode = std::variant<InboxServerStateHierarchyPstNode, InboxServerStateHierarchyFolderNode>;

// A folder node's red and blue messages, for a node that has any.
struct HierarchyNodeMarks {
  std::uint32_t node_index = 0;
  std::uint64_t red = 0;
  std::uint64_t blue = 0;
  bool operator==(const HierarchyNodeMarks&) const = default;
};

// The page state's nodes (the `nodes` array) as JSON values, and as JSON text: the compact dump of those values.
// `marks` are the nodes with marked messages, by node index.
nlohmann::ordered_json hierarchy_nodes_json(const std::vector<InboxServerStateHierarchyNode>& nodes,
                                            const std::vector<HierarchyNodeMarks>& marks);
std::string hierarchy_nodes_text(const std::vector<InboxServerStateHierarchyNode>& nodes,
                                 const std::vector<HierarchyNodeMarks>& marks);

// The text of the page state's nodes, kept from one page-state request to the next and written again only when
// the nodes (the version they were made from) or their marks changed. Page-state requests run side by side
// under the root's read lock, hence a lock of its own. A copy starts empty.
class HierarchyNodesText {
 public:
  HierarchyNodesText() = default;
  HierarchyNodesText(const HierarchyNodesText&) {}
  HierarchyNodesText& operator=(const HierarchyNodesText&);

  // The text of `nodes`, made from `version` of the filtered forest, with `marks`.
  PageStatePiece get(const std::vector<InboxServerStateHierarchyNode>& nodes, std::uint64_t version,
                     const std::vector<HierarchyNodeMarks>& marks) const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<std::uint64_t> version_;
  mutable std::vector<HierarchyNodeMarks> marks_;
  mutable PageStatePiece piece_;
};

struct InboxServerStateHierarchy {
  std::vector<InboxServerStateHierarchyNode> nodes;  // per PST: its node, then its folders in pre-order
  float width_in_px = 275.0F;
  float scroll_top_in_px = 0.0F;
  float scroll_left_in_px = 0.0F;
  // The index in `nodes` of the folder node that lists each message, once per listing (a message that a
  // damaged file lists twice is here twice). Made with every new node list, so that the page state counts
  // a folder's red and blue messages by walking the marks, which are few, instead of looking up the colour of
  // every listed message at each request.
  std::unordered_multimap<Uuid, std::uint32_t> message_node_indexes;
  // The page state's text of `nodes`.
  HierarchyNodesText nodes_text;

  // The index of `nodes` above.
  static std::unordered_multimap<Uuid, std::uint32_t> index_message_nodes(
      const std::vector<InboxServerStateHierarchyNode>& nodes);

  // The node list of every PST in the filtered forest; none when a PST of the PST map has no filtered tree.
  // Folder names come from the PSTs' summaries; no file is read.
  static std::optional<std::vector<InboxServerStateHierarchyNode>> build_hierarchy_nodes(const SharedRoot& root);
};

// Byte-wise order of sibling names, an absent name counting as "".
bool hierarchy_name_less(const std::optional<std::string>& a, const std::optional<std::string>& b);

// --- selected folder ---

// One row of the message list as the page shows it.
struct InboxServerStateFolderContentMessage {
  std::optional<std::string> class_;
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> preview;
  std::optional<std::string> message_delivery_time;  // RFC 3339, UTC, +00:00
  Uuid uuid;
};

// One message of the list as it is kept: its uuid and where its summary is. The row is made from the summary
// only for the messages the page is shown.
struct InboxServerStateFolderContentEntry {
  Uuid uuid;
  const message_summaries::MessageSummary* summary = nullptr;  // held by the list's summaries
};

// FolderNotReadable: the folder's contents table is in the file but does not read (damaged), so its messages
// cannot be listed.
enum class InboxFolderContentError : std::uint8_t { FolderNotFound, PstFileIsNotLoaded, FolderNotReadable };

struct InboxServerStateFolderContent {
  struct Empty {};
  struct Loading {};
  struct Success {
    std::shared_ptr<const message_summaries::PstMessageSummaries> summaries;  // of the folder's PST
    std::vector<InboxServerStateFolderContentEntry> messages;                 // newest first
    std::optional<std::string> name;
    std::uint64_t items_above = 0;  // the window's first row, at most the last full window's (message_window_start)

    // The row of messages[i], made from its summary.
    InboxServerStateFolderContentMessage message(std::size_t i) const;
  };
  struct Error {
    InboxFolderContentError kind{};
  };
  std::variant<Empty, Loading, Success, Error> value;
};

// The first row of the message window for a first row asked by the page: never past the start of the last full
// window, so a list that holds messages is never sent an empty window.
std::uint64_t message_window_start(std::uint64_t items_above, std::uint64_t message_count);

struct InboxServerStateFolder {
  std::optional<Uuid> folder_uuid;
  InboxServerStateFolderContent content;
  float width_in_px = 275.0F;
  float scroll_top_in_px = 0.0F;
  std::uint64_t load_stamp = 0;  // the newest load_folder's stamp

  // (Re)reads the selected folder's message list and selects its first message; no refresh.
  static void load_folder(const SharedRoot& root);
};

// --- selected message ---

struct InboxServerStateMessageAttachmentPreview {
  std::optional<std::string> file_name;
  std::optional<std::int32_t> size;
  Uuid uuid;
};

struct InboxServerStateMessageContentSuccess {
  std::vector<std::string> display_to, display_cc, display_bcc;
  std::vector<InboxServerStateMessageAttachmentPreview> attachments;  // unnamed first, then by name bytes
  std::optional<std::string> class_;
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> plain_text_body;
  std::optional<std::string> html_body;
  std::optional<std::string> message_delivery_time;
  std::optional<std::int32_t> message_size;
  std::int32_t importance = 1;
  std::int32_t sensitivity = 0;
  Uuid uuid;
  bool is_html_body_favorite = true;
};

enum class InboxMessageContentError : std::uint8_t { MessageNotFound, PstFileIsNotLoaded };

struct InboxServerStateMessageContent {
  struct Empty {};
  struct Loading {};
  struct Error {
    InboxMessageContentError kind{};
  };
  std::variant<Empty, Loading, std::unique_ptr<InboxServerStateMessageContentSuccess>, Error> value;

  InboxServerStateMessageContentSuccess* success() const;
};

struct InboxServerStateMessage {
  std::optional<Uuid> message_uuid;
  InboxServerStateMessageContent content;
  float scroll_top_in_px = 0.0F;
  std::uint64_t load_stamp = 0;  // the newest load_message's stamp

  // Reads the selected message with its bodies and attachment list; no refresh.
  static void load_message(const SharedRoot& root);
};

// --- the inbox ---

struct InboxPlace;

struct InboxServerState {
  InboxServerStateHierarchy hierarchy;
  InboxServerStateFolder selected_folder;
  InboxServerStateMessage selected_message;
  std::uint64_t filtered_uuid_forest_version = 0;  // the filtered forest's version the hierarchy was made from
  bool is_visible = true;
  std::optional<OpenAttachmentError> open_attachment_error;

  // selectView and the inbox's own actions; every other action is ignored without refresh.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);

  // FilteredUuidForestHasChanged: rebuild, then one refresh. Other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

  // The page's InboxWebPageState; the caller holds the read lock. Reads no file. With `pieces`, the hierarchy's
  // nodes are a placeholder for their text, kept in `hierarchy.nodes_text`.
  nlohmann::ordered_json get_web_page_state(const InboxPlace& place, PageStatePieces* pieces = nullptr) const;

  // Rebuilds the hierarchy, repairs the selected folder and reloads folder and message, when the inbox is
  // shown and the filtered forest changed since the last rebuild. Never refreshes.
  static void build_server_state(const SharedRoot& root);
};

// What the inbox reaches of the root state (api/place.hpp): its own state; the filtered forest and the
// summaries its hierarchy and folder lists are made from; the marks its page state counts; the loaded PSTs
// and the ledger, from which the selected message is read.
struct InboxPlace {
  using Inputs = std::tuple<uuid_forest::FilteredUuidForest, message_summaries::MessageSummaries,
                            red_or_blue_classifier::RedOrBlueClassifier>;
  InboxServerState& inbox;
  const uuid_forest::FilteredUuidForest& filtered_uuid_forest;
  const message_summaries::MessageSummaries& message_summaries;
  const red_or_blue_classifier::RedOrBlueClassifier& red_or_blue_classifier;
  const UuidLedger& uuid_ledger;
  const LoadedPsts& psts;
  static InboxPlace of(RootServerState& state);
};

// The message actions (selection, scroll, body version, attachments).
void inbox_dispatch_message_action(const RootContext& context, const WebPageAction& action);

// A date-time without zone, taken as UTC, as RFC 3339 text with the offset +00:00; the fraction has 0, 3,
// 6 or 9 digits, as few as show it whole.
std::string rfc3339_utc(const file_format::pst::utf8::messaging::NaiveDateTime& time);

}  // namespace velmor::api::inbox
