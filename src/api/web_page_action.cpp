/*
 * Turns the JSON of a web page action into a WebPageAction, and an action back into a line of
 * debug text. Reading starts from the tag: its position in kTags picks the reader at the same
 * position in kReaders, and that reader fills the variant field by field. Both directions walk the
 * same `members` lists, with `read_value` or `debug_value` chosen by each field's type. Tags,
 * variant alternatives and enum names are matched by position alone, so their orders must agree.
 * Errors travel up as text, and the first one ends the read.
 */
#include "api/web_page_action.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "api/common.hpp"

namespace velmor::api {

using A = WebPageAction;

namespace {

// Entry i is the tag of alternative i of WebPageAction::Value. Two swapped tags still compile, but
// the JSON of one action would then be read as the other. An extra tag does not compile, while one
// too few leaves an empty tag at the end.
constexpr std::array<std::string_view, kWebPageActionVariantCount> kTags = {
    "closePopUp",
    "openPopUp",
    "selectSidepanel",
    "changeLanguage",
    "selectView",
    "updateSidepanelWidthInPx",
    "loadPstFilesFromFileExplorer",
    "loadPstFilesFromDragAndDrop",
    "updateSidepanelScrollTopInPx",
    "removePstFile",
    "updateFilterQuery",
    "openVaultInFileManager",
    "inboxUpdateHierarchyScrollTopInPx",
    "inboxUpdateHierarchyScrollLeftInPx",
    "inboxUpdateHierarchyWidthInPx",
    "inboxSelectFolder",
    "inboxUpdateSelectedFolderScrollTopInPx",
    "inboxUpdateSelectedFolderWidthInPx",
    "inboxUpdateSelectedFolderItemsAbove",
    "inboxSelectMessage",
    "inboxUpdateSelectedMessageScrollTopInPx",
    "inboxChangeBodyFavoriteVersion",
    "inboxOpenAttachment",
    "inboxCloseOpenAttachmentErrorPopUp",
    "inboxChangeMessageColor",
    "exportersPstCompressorSelectPst",
    "exportersPstCompressorRestart",
    "exportersPstCompressorSetShouldDeleteRedMessages",
    "participantsGetPenfriendsOfSomeone",
    "participantsUpdateScrollTopInPx",
    "participantsUpdateItemsAbove",
    "timelineUpdateScrollTopInPx",
    "headlinesSelectKey",
    "headlinesUpdateScrollTopInPx",
    "headlinesUpdateItemsAbove",
    "headlinesUpdateBanList",
};

// Changes only a first letter from a to z, so "closePopUp" gives "ClosePopUp"; an empty tag comes
// back empty.
std::string upper_first(std::string_view tag) {
  std::string out(tag);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// ---- name types ----

template <class E>
struct NameTraits;

// Variadic because the commas inside the braced name list would otherwise split it into several
// macro arguments. `#Type` turns the enum's own name into the text handed to `read_name`.
#define VELMOR_NAME_TRAITS(Type, ...)                                          \
  template <>                                                                  \
  struct NameTraits<Type> {                                                    \
    static constexpr std::string_view kTypeName = #Type;                       \
    static constexpr auto kTags = std::to_array<std::string_view>(__VA_ARGS__); \
  }

// In each of these lists a name's position is the numeric value of its enumerator: "en" at
// position 1 is read as the WebPageActionLanguage of value 1. Reordering an enum means reordering
// its list as well.
VELMOR_NAME_TRAITS(WebPageActionPopUpName, {"exportersPstCompressor"});
VELMOR_NAME_TRAITS(WebPageActionSidepanelName, {"sources", "filters", "views", "settings", "exporters"});
VELMOR_NAME_TRAITS(WebPageActionLanguage, {"fr", "en"});
VELMOR_NAME_TRAITS(WebPageActionViewName, {"inbox", "participants", "timeline", "headlines"});
VELMOR_NAME_TRAITS(WebPageActionMessageColor, {"red", "blue"});
VELMOR_NAME_TRAITS(WebPageActionBodyFavoriteVersion, {"html", "text"});
#undef VELMOR_NAME_TRAITS

// The primary NameTraits is declared but not defined, so the concept holds only for the enums
// listed above. It keeps the generic enum overloads below from competing for floats, strings or
// optionals.
template <class E>
concept NameType = requires { NameTraits<E>::kTags; };

// ---- members of each variant: JSON key, member name, pointer ----

template <class S, class F>
struct Member {
  // Looked up in the JSON content and given in the missing-field error, so it must match what the
  // page sends.
  std::string_view key;
  // Used for debug text only; changing it does not affect reading.
  std::string_view name;
  // A member pointer rather than a reference, so one constexpr description serves both the variant
  // being filled and the const one being printed.
  F S::*field;
};
// Lets S and F be deduced from the member pointer, so the lists below need not spell them out.
template <class S, class F>
constexpr Member<S, F> m(std::string_view key, std::string_view name, F S::*field) {
  return {key, name, field};
}

// The pointer argument only selects the overload by its type and is never dereferenced; callers
// pass null. An empty tuple marks a variant without content. Every alternative of
// WebPageAction::Value needs an overload here, or its reader does not compile.
constexpr auto members(const A::ClosePopUp*) { return std::tuple{}; }
constexpr auto members(const A::OpenPopUp*) { return std::tuple{m("popUp", "pop_up", &A::OpenPopUp::pop_up)}; }
constexpr auto members(const A::SelectSidepanel*) {
  return std::tuple{m("sidepanel", "sidepanel", &A::SelectSidepanel::sidepanel)};
}
constexpr auto members(const A::ChangeLanguage*) {
  return std::tuple{m("language", "language", &A::ChangeLanguage::language)};
}
constexpr auto members(const A::SelectView*) { return std::tuple{m("view", "view", &A::SelectView::view)}; }
constexpr auto members(const A::UpdateSidepanelWidthInPx*) {
  return std::tuple{m("widthInPx", "width_in_px", &A::UpdateSidepanelWidthInPx::width_in_px)};
}
constexpr auto members(const A::LoadPstFilesFromFileExplorer*) { return std::tuple{}; }
constexpr auto members(const A::LoadPstFilesFromDragAndDrop*) {
  return std::tuple{m("filePaths", "file_paths", &A::LoadPstFilesFromDragAndDrop::file_paths)};
}
constexpr auto members(const A::UpdateSidepanelScrollTopInPx*) {
  return std::tuple{m("scrollTopInPx", "scroll_top_in_px", &A::UpdateSidepanelScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::RemovePstFile*) { return std::tuple{m("path", "path", &A::RemovePstFile::path)}; }
constexpr auto members(const A::UpdateFilterQuery*) {
  return std::tuple{m("query", "query", &A::UpdateFilterQuery::query)};
}
constexpr auto members(const A::OpenVaultInFileManager*) { return std::tuple{}; }
constexpr auto members(const A::InboxUpdateHierarchyScrollTopInPx*) {
  return std::tuple{
      m("scrollTopInPx", "scroll_top_in_px", &A::InboxUpdateHierarchyScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::InboxUpdateHierarchyScrollLeftInPx*) {
  return std::tuple{
      m("scrollLeftInPx", "scroll_left_in_px", &A::InboxUpdateHierarchyScrollLeftInPx::scroll_left_in_px)};
}
constexpr auto members(const A::InboxUpdateHierarchyWidthInPx*) {
  return std::tuple{m("widthInPx", "width_in_px", &A::InboxUpdateHierarchyWidthInPx::width_in_px)};
}
constexpr auto members(const A::InboxSelectFolder*) {
  return std::tuple{m("folderUuid", "folder_uuid", &A::InboxSelectFolder::folder_uuid)};
}
constexpr auto members(const A::InboxUpdateSelectedFolderScrollTopInPx*) {
  return std::tuple{
      m("scrollTopInPx", "scroll_top_in_px", &A::InboxUpdateSelectedFolderScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::InboxUpdateSelectedFolderWidthInPx*) {
  return std::tuple{m("widthInPx", "width_in_px", &A::InboxUpdateSelectedFolderWidthInPx::width_in_px)};
}
constexpr auto members(const A::InboxUpdateSelectedFolderItemsAbove*) {
  return std::tuple{m("itemsAbove", "items_above", &A::InboxUpdateSelectedFolderItemsAbove::items_above)};
}
constexpr auto members(const A::InboxSelectMessage*) {
  return std::tuple{m("messageUuid", "message_uuid", &A::InboxSelectMessage::message_uuid)};
}
constexpr auto members(const A::InboxUpdateSelectedMessageScrollTopInPx*) {
  return std::tuple{
      m("scrollTopInPx", "scroll_top_in_px", &A::InboxUpdateSelectedMessageScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::InboxChangeBodyFavoriteVersion*) {
  return std::tuple{m("bodyFavoriteVersion", "body_favorite_version",
                      &A::InboxChangeBodyFavoriteVersion::body_favorite_version)};
}
constexpr auto members(const A::InboxOpenAttachment*) {
  return std::tuple{m("attachmentUuid", "attachment_uuid", &A::InboxOpenAttachment::attachment_uuid)};
}
constexpr auto members(const A::InboxCloseOpenAttachmentErrorPopUp*) { return std::tuple{}; }
// Tuple order is the order of reading and printing: when both fields are bad, the error reported
// is the one for messageUuid.
constexpr auto members(const A::InboxChangeMessageColor*) {
  return std::tuple{m("messageUuid", "message_uuid", &A::InboxChangeMessageColor::message_uuid),
                    m("color", "color", &A::InboxChangeMessageColor::color)};
}
constexpr auto members(const A::ExportersPstCompressorSelectPst*) {
  return std::tuple{m("pstUuid", "pst_uuid", &A::ExportersPstCompressorSelectPst::pst_uuid)};
}
constexpr auto members(const A::ExportersPstCompressorRestart*) { return std::tuple{}; }
constexpr auto members(const A::ExportersPstCompressorSetShouldDeleteRedMessages*) {
  return std::tuple{m("shouldDeleteRedMessages", "should_delete_red_messages",
                      &A::ExportersPstCompressorSetShouldDeleteRedMessages::should_delete_red_messages)};
}
constexpr auto members(const A::ParticipantsGetPenfriendsOfSomeone*) {
  return std::tuple{m("name", "name", &A::ParticipantsGetPenfriendsOfSomeone::name)};
}
constexpr auto members(const A::ParticipantsUpdateScrollTopInPx*) {
  return std::tuple{m("scrollTopInPx", "scroll_top_in_px", &A::ParticipantsUpdateScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::ParticipantsUpdateItemsAbove*) {
  return std::tuple{m("itemsAbove", "items_above", &A::ParticipantsUpdateItemsAbove::items_above)};
}
constexpr auto members(const A::TimelineUpdateScrollTopInPx*) {
  return std::tuple{m("scrollTopInPx", "scroll_top_in_px", &A::TimelineUpdateScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::HeadlinesSelectKey*) {
  return std::tuple{m("selectedKey", "selected_key", &A::HeadlinesSelectKey::selected_key)};
}
constexpr auto members(const A::HeadlinesUpdateScrollTopInPx*) {
  return std::tuple{m("scrollTopInPx", "scroll_top_in_px", &A::HeadlinesUpdateScrollTopInPx::scroll_top_in_px)};
}
constexpr auto members(const A::HeadlinesUpdateItemsAbove*) {
  return std::tuple{m("itemsAbove", "items_above", &A::HeadlinesUpdateItemsAbove::items_above)};
}
constexpr auto members(const A::HeadlinesUpdateBanList*) {
  return std::tuple{m("banList", "ban_list", &A::HeadlinesUpdateBanList::ban_list)};
}

// `members` is named only inside decltype, so it is not called. The result selects the branch at
// compile time in `read_variant` and `debug_text`.
template <class T>
constexpr bool kIsUnit = std::tuple_size_v<decltype(members(static_cast<const T*>(nullptr)))> == 0;

// ---- member values ----

using Result = std::expected<void, std::string>;

// One overload per field type. Except for the string list, `out` is assigned only once the value
// has been read completely; on failure the error text goes back to the caller.
Result read_value(const nlohmann::json& v, float& out) {
  auto r = read_f32(v);
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}
Result read_value(const nlohmann::json& v, std::uint64_t& out) {
  auto r = read_u64(v);
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}
Result read_value(const nlohmann::json& v, bool& out) {
  auto r = read_bool(v);
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}
Result read_value(const nlohmann::json& v, std::string& out) {
  auto r = read_text(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}
Result read_value(const nlohmann::json& v, std::filesystem::path& out) {
  auto r = read_text(v);
  if (!r) return std::unexpected(r.error());
  out = std::filesystem::path(*r);
  return {};
}
// Stops at the first element that is not text, with the elements before it already in `out`;
// `read_variant` then discards the whole variant. An empty array is a valid, empty list.
Result read_value(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    auto r = read_text(element);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return {};
}
Result read_value(const nlohmann::json& v, util::Uuid& out) {
  // Must come before `get_ref`, which throws when the value is not a string. It also separates a
  // wrong type from a string that does not parse as a uuid.
  if (!v.is_string()) return std::unexpected(invalid_type(v, "UUID"));
  auto uuid = util::Uuid::parse(v.get_ref<const std::string&>());
  if (!uuid) return std::unexpected(fmt::format("invalid value: {}, expected UUID", describe_json_value(v)));
  out = *uuid;
  return {};
}
Result read_value(const nlohmann::json& v, RootWebPageStateFilterQuery& out) {
  auto r = read_filter_query(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}
template <NameType E>
Result read_value(const nlohmann::json& v, E& out) {
  auto r = read_name(v, NameTraits<E>::kTypeName, NameTraits<E>::kTags);
  if (!r) return std::unexpected(r.error());
  // The result of `read_name` is taken as a position in kTags, and the cast makes it the
  // enumerator: "blue" becomes the color of value 1.
  out = static_cast<E>(*r);
  return {};
}
// Null empties the optional; any other value must satisfy the overload for X. A missing key does
// not get here, as `read_variant` handles it. Overloads for plain and std types must stay above
// this template, or the inner call will not find them.
template <class X>
Result read_value(const nlohmann::json& v, std::optional<X>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  X inner{};
  auto r = read_value(v, inner);
  if (!r) return r;
  out = std::move(inner);
  return {};
}

// Tells `read_variant` whether a field's key may be missing.
template <class X>
constexpr bool kIsOptional = false;
template <class X>
constexpr bool kIsOptional<std::optional<X>> = true;

// The printing counterparts of `read_value`, one per field type. Text and paths go through
// `quoted_debug_text`, while uuids are printed bare.
std::string debug_value(float v) { return float_debug_text(v); }
std::string debug_value(std::uint64_t v) { return std::to_string(v); }
std::string debug_value(bool v) { return v ? "true" : "false"; }
std::string debug_value(const std::string& v) { return quoted_debug_text(v); }
std::string debug_value(const std::filesystem::path& v) { return quoted_debug_text(v.native()); }
std::string debug_value(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_debug_text(v[i]);
  }
  return out + "]";
}
std::string debug_value(const util::Uuid& v) { return v.to_string(); }
std::string debug_value(const RootWebPageStateFilterQuery& v) { return debug_text(v); }
template <NameType E>
std::string debug_value(E v) {
  // The reverse of the cast in `read_value`: the view of value 2 prints as "Timeline". The index
  // is not checked, so the enum value must have a name in its list.
  return upper_first(NameTraits<E>::kTags[static_cast<std::size_t>(v)]);
}
template <class X>
std::string debug_value(const std::optional<X>& v) {
  // An optional color of value 0 prints as "Some(Red)", an empty one as "None".
  if (!v) return "None";
  return "Some(" + debug_value(*v) + ")";
}

// ---- variants ----

template <class T>
std::expected<WebPageAction, std::string> read_variant(const nlohmann::json* content, std::string_view tag) {
  const std::string qualified = "WebPageAction::" + upper_first(tag);
  if constexpr (kIsUnit<T>) {
    // Absent content and an explicit null are both accepted here; anything else is refused, even
    // an empty object.
    if (content != nullptr && !content->is_null()) {
      return std::unexpected(invalid_type(*content, "unit variant " + qualified));
    }
    return WebPageAction{T{}};
  } else {
    if (content == nullptr) return std::unexpected(missing_field("c"));
    // Null is refused here, unlike for a unit variant. Keys that no member asks for are ignored,
    // since only listed keys are looked up.
    if (!content->is_object()) return std::unexpected(invalid_type(*content, "struct variant " + qualified));
    T out{};
    Result result;
    std::apply(
        [&](const auto&... member) {
          auto read_one = [&](const auto& mem) {
            // The fold below calls this for every member and cannot be broken out of, so after a
            // failure the remaining calls do nothing and the first error is kept.
            if (!result) return;
            using Field = std::remove_cvref_t<decltype(out.*(mem.field))>;
            const auto it = content->find(mem.key);
            if (it == content->end()) {
              // A missing optional field keeps the value `T{}` gave it; for any other field a
              // missing key is an error.
              if constexpr (!kIsOptional<Field>) result = std::unexpected(missing_field(mem.key));
              return;
            }
            result = read_value(*it, out.*(mem.field));
          };
          (read_one(member), ...);
        },
        members(static_cast<const T*>(nullptr)));
    if (!result) return std::unexpected(result.error());
    return WebPageAction{std::move(out)};
  }
}

using Reader = std::expected<WebPageAction, std::string> (*)(const nlohmann::json*, std::string_view);

// Expands to one `read_variant` instance per alternative, in the variant's own order. The
// instances share one signature, so they fit in an array of plain function pointers.
template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_variant<std::variant_alternative_t<I, WebPageAction::Value>>...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<kWebPageActionVariantCount>{});

}  // namespace

const std::array<std::string_view, kWebPageActionVariantCount>& web_page_action_tags() { return kTags; }

// The view refers to the text in kTags, so it stays valid after the action is destroyed.
std::string_view WebPageAction::tag() const { return kTags[value.index()]; }
std::string WebPageAction::variant_name() const { return upper_first(tag()); }

std::expected<WebPageAction, std::string> read_web_page_action(const nlohmann::json& value) {
  const auto tagged = read_tagged(value, "WebPageAction", kTags);
  if (!tagged) return std::unexpected(tagged.error());
  // For example, "selectView" is at index 4, so reader 4 runs on its content; {"view": "timeline"}
  // then stores the view name of value 2.
  return kReaders[tagged->index](tagged->content, kTags[tagged->index]);
}

// Unwraps the argument object around an action, whose only key looked at is "action"; the value
// found there is read as the tagged action.
std::expected<WebPageAction, std::string> read_action_argument(const nlohmann::json& argument) {
  if (!argument.is_object()) return std::unexpected(invalid_type(argument, "struct DispatchWebPageActionArgs"));
  const auto it = argument.find("action");
  if (it == argument.end()) return std::unexpected(missing_field("action"));
  return read_web_page_action(*it);
}

// Gives "ClosePopUp" for a variant without fields and "SelectView { view: Timeline }" for one with
// fields.
std::string debug_text(const WebPageAction& action) {
  return std::visit(
      [&](const auto& variant) {
        using T = std::remove_cvref_t<decltype(variant)>;
        std::string out = action.variant_name();
        if constexpr (!kIsUnit<T>) {
          out += " { ";
          bool first = true;
          std::apply(
              [&](const auto&... member) {
                auto write_one = [&](const auto& mem) {
                  // The separator goes before each field but the first, so none trails the last
                  // one.
                  if (!first) out += ", ";
                  first = false;
                  out += mem.name;
                  out += ": ";
                  out += debug_value(variant.*(mem.field));
                };
                (write_one(member), ...);
              },
              members(static_cast<const T*>(nullptr)));
          out += " }";
        }
        return out;
      },
      action.value);
}

}  // namespace velmor::api
