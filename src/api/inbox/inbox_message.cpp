// The inbox's selected message (its load and its actions) and the inbox's page state.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "api/attachment_opening.hpp"
#include "api/common.hpp"
#include "api/inbox/inbox.hpp"
#include "api/platform.hpp"
#include "api/pst_read_log.hpp"
#include "api/place.hpp"
#include "api/stamped_load.hpp"
#include "api/web_page_action.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace velmor::api::inbox {

namespace {

using file_format::pst::utf8::messaging::Attachment;
using file_format::pst::utf8::messaging::MessageImportance;
using file_format::pst::utf8::messaging::MessageSensitivity;
using file_format::pst::utf8::messaging::NormalMessage;
using Json = nlohmann::ordered_json;
using red_or_blue_classifier::RedOrBlueClassifier;
using red_or_blue_classifier::RedOrBlueClassifierColor;
using red_or_blue_classifier::to_json;

// The page shows 20 messages of a folder at a time.
constexpr std::uint64_t kMessageWindow = 20;

// A missing importance counts as normal (1). An Other value passes its stored number through
// unchanged, so the result can lie outside 0 to 2 and must be range-checked before it indexes a
// table, as message_content_json does.
std::int32_t importance_number(const std::optional<MessageImportance>& importance) {
  if (!importance) return 1;
  switch (importance->tag) {
    case MessageImportance::Tag::Low: return 0;
    case MessageImportance::Tag::Normal: return 1;
    case MessageImportance::Tag::High: return 2;
    case MessageImportance::Tag::Other: return importance->other;
  }
  return 1;
}

// A missing sensitivity counts as 0, the number of Normal. As with the importance, an Other value
// keeps its own number, which may be negative or above 3.
std::int32_t sensitivity_number(const std::optional<MessageSensitivity>& sensitivity) {
  if (!sensitivity) return 0;
  switch (sensitivity->tag) {
    case MessageSensitivity::Tag::Normal: return 0;
    case MessageSensitivity::Tag::Personal: return 1;
    case MessageSensitivity::Tag::Private: return 2;
    case MessageSensitivity::Tag::Confidential: return 3;
    case MessageSensitivity::Tag::Other: return sensitivity->other;
  }
  return 0;
}

// Keeps a missing text apart from an empty one: nullopt becomes null, while an empty string stays
// "".
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_uuid(const std::optional<Uuid>& uuid) { return uuid ? Json(uuid->to_string()) : Json(nullptr); }

// Starting from Json::array() makes an empty list come out as []; a default-constructed Json would
// be null.
Json text_list(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

// There is no default case, so a compiler that warns about switches can point out an enumerator
// added later. The last kind shares the final return, which also covers a value outside the
// enumeration.
std::string_view folder_error_tag(InboxFolderContentError kind) {
  switch (kind) {
    case InboxFolderContentError::FolderNotFound: return "folderNotFound";
    case InboxFolderContentError::FolderNotReadable: return "folderNotReadable";
    case InboxFolderContentError::PstFileIsNotLoaded: break;
  }
  return "pstFileIsNotLoaded";
}
// Every kind except MessageNotFound is reported as pstFileIsNotLoaded, so a new kind needs a
// branch of its own here.
std::string_view message_error_tag(InboxMessageContentError kind) {
  return kind == InboxMessageContentError::MessageNotFound ? "messageNotFound" : "pstFileIsNotLoaded";
}

// Reads the success content of one message; the caller holds the root's read lock.
InboxServerStateMessageContentSuccess read_success(const file_format::pst::Pst& pst, const api::UuidLedger& ledger,
                                                   const Uuid& pst_uuid, const Uuid& message_uuid,
                                                   NormalMessage& message) {
  InboxServerStateMessageContentSuccess out;
  // Missing recipient lists become empty ones, so the page gets [] for them and never null.
  out.display_to = message.display_to.value_or(std::vector<std::string>{});
  out.display_cc = message.display_cc.value_or(std::vector<std::string>{});
  out.display_bcc = message.display_bcc.value_or(std::vector<std::string>{});
  // Without a preview table the attachment list stays empty. Each uuid is asked of the ledger by
  // PST uuid, message node id and attachment id together, so equal attachment ids in two messages
  // do not collide.
  if (message.attachment_previews) {
    for (const auto& [id, preview] : *message.attachment_previews) {
      // One that does not read shows the table's name; opening it reports why.
      out.attachments.push_back({message.attachment_name(pst.database(), preview), preview.size,
                                 ledger.attachment_ledger.get_uuid({pst_uuid, message.node_entry.nid, preview.attachment_id})});
    }
  }
  // Orders by the bytes of the file name with nameless attachments first: "b", none, "a" becomes
  // none, "a", "b". Testing b before a makes two nameless entries compare equal, which a valid
  // ordering needs, and the stable sort then keeps them in the order of the previews.
  std::stable_sort(out.attachments.begin(), out.attachments.end(),
                   [](const InboxServerStateMessageAttachmentPreview& a, const InboxServerStateMessageAttachmentPreview& b) {
                     if (!b.file_name) return false;
                     if (!a.file_name) return true;
                     return *a.file_name < *b.file_name;
                   });
  out.class_ = message.message_class;
  out.subject = message.subject;
  out.from = message.sender_name;
  const auto nid = message.node_entry.nid;
  // Both bodies are kept, and either may be absent; which one the page gets is decided later, in
  // message_content_json.
  out.plain_text_body = body_or_log(pst, nid, "plain text body", pst.get_message_plain_text_body(message));
  out.html_body = body_or_log(pst, nid, "HTML body", pst.get_message_html_body(message));
  if (message.message_delivery_time) out.message_delivery_time = rfc3339_utc(*message.message_delivery_time);
  out.message_size = message.message_size;
  out.importance = importance_number(message.importance);
  out.sensitivity = sensitivity_number(message.sensitivity);
  out.uuid = message_uuid;
  // Each load starts with the HTML body preferred, so a choice made through
  // InboxChangeBodyFavoriteVersion lasts only until the content is loaded again.
  out.is_html_body_favorite = true;
  return out;
}

// Turns the held alternative into a tagged value. The empty, loading and error cases must return
// first, because what follows dereferences success(), which is null for them.
Json message_content_json(const InboxServerStateMessageContent& content, const RedOrBlueClassifier& classifier) {
  if (std::holds_alternative<InboxServerStateMessageContent::Empty>(content.value)) return tagged("empty");
  if (std::holds_alternative<InboxServerStateMessageContent::Loading>(content.value)) return tagged("loading");
  if (const auto* error = std::get_if<InboxServerStateMessageContent::Error>(&content.value)) {
    return tagged("error", tagged(message_error_tag(error->kind)));
  }
  const InboxServerStateMessageContentSuccess& m = *content.success();

  // The favourite is tried first and the other body is the fallback. With HTML preferred and only
  // a plain text body present, `first` is empty and the page gets the plain text under the tag
  // "text".
  const auto* first = m.is_html_body_favorite ? &m.html_body : &m.plain_text_body;
  const auto* second = m.is_html_body_favorite ? &m.plain_text_body : &m.html_body;
  // Recognises the body by its address, so it must be given `first` or `second` themselves, not a
  // copy. It dereferences the optional unchecked; the caller tests has_value() before.
  const auto body_json = [&](const std::optional<std::string>* body) {
    return tagged(body == &m.html_body ? "html" : "text", Json(**body));
  };
  // Presence decides here, not length: a body that is present but empty is still sent, and "none"
  // means that both are absent.
  const Json body = first->has_value() ? body_json(first) : second->has_value() ? body_json(second) : tagged("none");

  // The positions in both tables are the numbers that importance_number and sensitivity_number
  // return, so the three must change together.
  static constexpr std::array<std::string_view, 3> kImportance = {"low", "normal", "high"};
  static constexpr std::array<std::string_view, 4> kSensitivity = {"normal", "personal", "private", "confidential"};
  // A number outside the table, which an Other value can give, is shown as "normal". The range is
  // tested before the cast, since a negative number would turn into a huge index.
  const std::string_view importance =
      m.importance >= 0 && m.importance <= 2 ? kImportance[static_cast<std::size_t>(m.importance)] : "normal";
  const std::string_view sensitivity =
      m.sensitivity >= 0 && m.sensitivity <= 3 ? kSensitivity[static_cast<std::size_t>(m.sensitivity)] : "normal";

  Json attachments = Json::array();
  for (const auto& attachment : m.attachments) {
    attachments.push_back({{"uuid", attachment.uuid.to_string()},
                           {"size", attachment.size ? Json(*attachment.size) : Json(nullptr)},
                           {"fileName", optional_text(attachment.file_name)}});
  }
  // The colour is looked up in the classifier at each call and not stored with the content, so a
  // changed colour shows without loading the message again. The body can be switched only when
  // both versions exist.
  return tagged("success", {{"uuid", m.uuid.to_string()},
                            {"class", optional_text(m.class_)},
                            {"subject", optional_text(m.subject)},
                            {"from", optional_text(m.from)},
                            {"canChangeBodyFavoriteVersion", m.plain_text_body.has_value() && m.html_body.has_value()},
                            {"body", body},
                            {"messageDeliveryTime", optional_text(m.message_delivery_time)},
                            {"displayTo", text_list(m.display_to)},
                            {"displayCc", text_list(m.display_cc)},
                            {"displayBcc", text_list(m.display_bcc)},
                            {"messageSize", m.message_size ? Json(*m.message_size) : Json(nullptr)},
                            {"importance", tagged(importance)},
                            {"sensitivity", tagged(sensitivity)},
                            {"attachments", std::move(attachments)},
                            {"messageColor", to_json(classifier.get_message_color(m.uuid))}});
}

}  // namespace

// Clamps the start so that the last window is still a full one: with 50 messages, 45 above becomes
// 30, and with 12 messages the start is 0. The comparison before the subtraction keeps the
// unsigned difference from wrapping around.
std::uint64_t message_window_start(std::uint64_t items_above, std::uint64_t message_count) {
  const std::uint64_t last_full = message_count > kMessageWindow ? message_count - kMessageWindow : 0;
  return std::min(items_above, last_full);
}

// Null while the content is empty, loading or an error. The pointer is to a mutable object even
// though the method is const, which lets the body switch change the flag in place; the content
// keeps ownership.
InboxServerStateMessageContentSuccess* InboxServerStateMessageContent::success() const {
  const auto* held = std::get_if<std::unique_ptr<InboxServerStateMessageContentSuccess>>(&value);
  return held != nullptr ? held->get() : nullptr;
}

// Hands stamped_load the stamp's location and three steps: mark the content as loading and give
// out the selected uuid, read that message into a new content, and put the result into the state.
void InboxServerStateMessage::load_message(const SharedRoot& root) {
  stamped_load<InboxPlace>(
      *root, [](const InboxPlace& state) -> std::uint64_t& { return state.inbox.selected_message.load_stamp; },
      [](InboxPlace& state) {
        // The lambda returns the uuid by value, so the read step works on its own copy and not on
        // a field that another selection may change.
        auto& message = state.inbox.selected_message;
        message.content.value = InboxServerStateMessageContent::Loading{};
        return message.message_uuid;
      },
      [&](const std::optional<Uuid>& message_uuid) {
        // The result is built in a local value; the state itself is changed only in the last step,
        // through the mutable place it is given.
        InboxServerStateMessageContent content;
        // Held while the message, its bodies and its attachment list are read and attachment uuids minted.
        const auto place = read_place<InboxPlace>(root);
        using Error = InboxServerStateMessageContent::Error;
        // The lookups go from uuid to address, from address to PST and from PST to message, and
        // the first that fails decides the error. Names declared in one condition stay visible in
        // the later branches, which is how the last branch can use `address`, `pst` and `message`.
        if (!message_uuid) {
          content.value = InboxServerStateMessageContent::Empty{};
        } else if (const auto address = place->uuid_ledger.message_ledger.get_address(*message_uuid); !address) {
          content.value = Error{InboxMessageContentError::MessageNotFound};
        } else if (const auto pst = place->psts.find(address->pst_uuid); pst == place->psts.end()) {
          // The ledger can know a message whose PST is no longer among the loaded ones, so this
          // case is told apart from an unknown uuid.
          content.value = Error{InboxMessageContentError::PstFileIsNotLoaded};
        } else if (auto message = pst->second.read_normal_message(address->nid); !message) {
          // The page sees the same error as for an unknown uuid; the actual cause goes to the log
          // only.
          log_unreadable_message(pst->second, address->nid, message.error());
          content.value = Error{InboxMessageContentError::MessageNotFound};
        } else {
          content.value = std::make_unique<InboxServerStateMessageContentSuccess>(
              read_success(pst->second, place->uuid_ledger, address->pst_uuid, *message_uuid, *message));
        }
        return content;
      },
      [](InboxPlace& state, InboxServerStateMessageContent content) {
        auto& message = state.inbox.selected_message;
        message.content = std::move(content);
        // The old offset belonged to the content just replaced, so the new one starts at the top.
        message.scroll_top_in_px = 0.0F;
      });
}

// Handles the one action that matches; an action with no branch here changes nothing. Where slow
// work or a second place follows, the write place sits in its own block so that it is released
// first.
void inbox_dispatch_message_action(const RootContext& context, const WebPageAction& action) {
  const SharedRoot& root = context.root;
  const RootRefresh& refresh = context.refresh;
  using A = WebPageAction;
  if (const auto* select = action.get<A::InboxSelectMessage>()) {
    {
      // Must end before load_message, which takes places on the same root itself. An attachment
      // error left from the previous message is cleared together with the selection.
      auto place = write_place<InboxPlace>(root);
      place->inbox.open_attachment_error.reset();
      place->inbox.selected_message.message_uuid = select->message_uuid;
    }
    // One refresh before the load and one after it, so the page can show the new selection without
    // waiting for the message to be read.
    refresh();
    InboxServerStateMessage::load_message(root);
    refresh();
  } else if (const auto* scroll = action.get<A::InboxUpdateSelectedMessageScrollTopInPx>()) {
    // No refresh follows, since the page itself reported this position.
    auto place = write_place<InboxPlace>(root);
    place->inbox.selected_message.scroll_top_in_px = scroll->scroll_top_in_px;
  } else if (const auto* favorite = action.get<A::InboxChangeBodyFavoriteVersion>()) {
    auto place = write_place<InboxPlace>(root);
    // The pointer leads into the state and is valid only while `place` is held. With no loaded
    // message there is nothing to switch, so the request is dropped without a refresh.
    auto* success = place->inbox.selected_message.content.success();
    if (success == nullptr) return;
    success->is_html_body_favorite = favorite->body_favorite_version == WebPageActionBodyFavoriteVersion::Html;
    refresh();  // only queues a request
  } else if (const auto* open = action.get<A::InboxOpenAttachment>()) {
    if (!context.platform) return;
    // Runs with no place held here, so opening the file does not keep the state locked for
    // writing. Only the outcome is stored afterwards, under a short write place.
    const auto opened = open_attachment(root, open->attachment_uuid, *context.platform);
    if (!opened) {
      {
        auto place = write_place<InboxPlace>(root);
        place->inbox.open_attachment_error = opened.error();
      }
      refresh();
      return;
    }
    auto place = write_place<InboxPlace>(root);
    // After a successful opening the page needs an update only if an earlier error is still
    // showing.
    if (!place->inbox.open_attachment_error) return;
    place->inbox.open_attachment_error.reset();
    refresh();  // only queues a request
  } else if (action.get<A::InboxCloseOpenAttachmentErrorPopUp>()) {
    {
      auto place = write_place<InboxPlace>(root);
      place->inbox.open_attachment_error.reset();
    }
    refresh();
  }
}

// With `pieces` the hierarchy goes in as a placeholder for its kept text; without it the nodes are
// built as ordinary JSON values. Both come from hierarchy_nodes_text, so the content is the same.
nlohmann::ordered_json InboxServerState::get_web_page_state(const InboxPlace& state, PageStatePieces* pieces) const {
  const auto& classifier = state.red_or_blue_classifier;
  // Each folder node's red and blue messages, counted by walking the marks through the message index.
  std::vector<HierarchyNodeMarks> marks;
  {
    // Holds positions and not pointers, because `marks` may reallocate as it grows.
    std::unordered_map<std::uint32_t, std::size_t> at_node;  // a node's place in `marks`
    for (const auto& [pst_uuid, of_pst] : classifier.pst_classifiers) {
      for (const auto& [message_uuid, color] : of_pst.message_colors) {
        // A message can be listed under several nodes, and it is counted in each of them.
        auto [at, end] = hierarchy.message_node_indexes.equal_range(message_uuid);
        for (; at != end; ++at) {
          if (at->second >= hierarchy.nodes.size()) continue;
          // marks.size() is read before the push below, so it is the position the new entry will
          // get: the first marked node stores 0, the next 1. For a node seen before, the stored
          // position is kept.
          const auto [place, added] = at_node.try_emplace(at->second, marks.size());
          if (added) marks.push_back({at->second, 0, 0});
          auto& counts = marks[place->second];
          ++(color == RedOrBlueClassifierColor::Red ? counts.red : counts.blue);
        }
      }
    }
    // visit_nodes moves through the marks only forwards, so they must be in node order. Sorting
    // also removes the arbitrary order of the hash maps, so equal counts compare equal in
    // HierarchyNodesText::get and its text can be reused.
    std::sort(marks.begin(), marks.end(),
              [](const HierarchyNodeMarks& a, const HierarchyNodeMarks& b) { return a.node_index < b.node_index; });
  }
  Json nodes = pieces != nullptr
                   ? pieces->placeholder(hierarchy.nodes_text.get(hierarchy.nodes, filtered_uuid_forest_version, marks))
                   : hierarchy_nodes_json(hierarchy.nodes, marks);

  Json folder_content;
  const auto& content = selected_folder.content.value;
  if (std::holds_alternative<InboxServerStateFolderContent::Empty>(content)) {
    folder_content = tagged("empty");
  } else if (std::holds_alternative<InboxServerStateFolderContent::Loading>(content)) {
    folder_content = tagged("loading");
  } else if (const auto* error = std::get_if<InboxServerStateFolderContent::Error>(&content)) {
    folder_content = tagged("error", tagged(folder_error_tag(error->kind)));
  } else {
    const auto& success = std::get<InboxServerStateFolderContent::Success>(content);
    // Only the rows inside the window are turned into JSON, however many messages the folder has.
    const ListWindow window = list_window(message_window_start(success.items_above, success.messages.size()),
                                          kMessageWindow, success.messages.size());
    Json messages = Json::array();
    for (std::uint64_t i = window.begin; i < window.end; ++i) {
      const auto m = success.message(i);
      messages.push_back({{"uuid", m.uuid.to_string()},
                          {"class", optional_text(m.class_)},
                          {"subject", optional_text(m.subject)},
                          {"from", optional_text(m.from)},
                          {"preview", optional_text(m.preview)},
                          {"messageDeliveryTime", optional_text(m.message_delivery_time)},
                          {"messageColor", to_json(classifier.get_message_color(m.uuid))}});
    }
    // The counts come from the window and not from success.items_above, which may lie beyond the
    // last full window.
    folder_content = tagged("success", {{"selectedMessageUuid", optional_uuid(selected_message.message_uuid)},
                                        {"name", optional_text(success.name)},
                                        {"messages", std::move(messages)},
                                        {"itemsAbove", window.items_above},
                                        {"itemsBelow", window.items_below}});
  }

  // Both triggerScrollReset values are the uuid of the selected item, so they change when another
  // folder or message is selected and stay the same across other updates.
  return {{"hierarchy",
           {{"widthInPx", float_to_json(hierarchy.width_in_px)},
            {"scrollTopInPx", float_to_json(hierarchy.scroll_top_in_px)},
            {"scrollLeftInPx", float_to_json(hierarchy.scroll_left_in_px)},
            {"nodes", std::move(nodes)},
            {"selectedFolderUuid", optional_uuid(selected_folder.folder_uuid)}}},
          {"selectedFolder",
           {{"widthInPx", float_to_json(selected_folder.width_in_px)},
            {"scrollTopInPx", float_to_json(selected_folder.scroll_top_in_px)},
            {"triggerScrollReset", optional_uuid(selected_folder.folder_uuid)},
            {"content", std::move(folder_content)}}},
          {"selectedMessage",
           {{"scrollTopInPx", float_to_json(selected_message.scroll_top_in_px)},
            {"triggerScrollReset", optional_uuid(selected_message.message_uuid)},
            {"content", message_content_json(selected_message.content, classifier)}}},
          {"openAttachmentError", open_attachment_error ? to_json(*open_attachment_error) : Json(nullptr)}};
}

}  // namespace velmor::api::inbox
