// One user input from the page, as the page command dispatch_web_page_action carries it: 36 variants,
// their JSON reader (with its acceptance rules and refusals) and their one-line debug text for the log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/filter_query.hpp"
#include "util/uuid.hpp"

namespace velmor::api {

// Action structs initialise their enum fields with {}, which gives the first enumerator, so a
// default OpenPopUp already names this one. Putting another enumerator first would change that
// default.
enum class WebPageActionPopUpName : std::uint8_t { ExportersPstCompressor };
enum class WebPageActionSidepanelName : std::uint8_t { Sources, Filters, Views, Settings, Exporters };
enum class WebPageActionLanguage : std::uint8_t { Fr, En };
enum class WebPageActionViewName : std::uint8_t { Inbox, Participants, Timeline, Headlines };
enum class WebPageActionMessageColor : std::uint8_t { Red, Blue };
enum class WebPageActionBodyFavoriteVersion : std::uint8_t { Html, Text };

// Holds one payload struct at a time, each a type of its own even where the fields match, so the
// type alone tells which input came in. A default-constructed action is a ClosePopUp, the
// variant's first alternative.
struct WebPageAction {
  struct ClosePopUp {};
  struct OpenPopUp { WebPageActionPopUpName pop_up{}; };
  // An empty optional is a value of its own, distinct from the five panel names, so test it before
  // dereferencing.
  struct SelectSidepanel { std::optional<WebPageActionSidepanelName> sidepanel; };
  struct ChangeLanguage { WebPageActionLanguage language{}; };
  struct SelectView { WebPageActionViewName view{}; };
  // Single precision keeps whole numbers exact only up to 16777216, and the type by itself also
  // admits negative and non-finite values.
  struct UpdateSidepanelWidthInPx { float width_in_px = 0; };
  struct LoadPstFilesFromFileExplorer {};
  // These paths are plain strings, while RemovePstFile holds a std::filesystem::path, so matching
  // one against the other needs a conversion.
  struct LoadPstFilesFromDragAndDrop { std::vector<std::string> file_paths; };
  struct UpdateSidepanelScrollTopInPx { float scroll_top_in_px = 0; };
  // Comparing paths with == is lexical: "a/b" and "a/./b" differ although they name the same file.
  struct RemovePstFile { std::filesystem::path path; };
  struct UpdateFilterQuery { RootWebPageStateFilterQuery query; };
  struct OpenVaultInFileManager {};
  struct InboxUpdateHierarchyScrollTopInPx { float scroll_top_in_px = 0; };
  struct InboxUpdateHierarchyScrollLeftInPx { float scroll_left_in_px = 0; };
  struct InboxUpdateHierarchyWidthInPx { float width_in_px = 0; };
  struct InboxSelectFolder { util::Uuid folder_uuid; };
  struct InboxUpdateSelectedFolderScrollTopInPx { float scroll_top_in_px = 0; };
  struct InboxUpdateSelectedFolderWidthInPx { float width_in_px = 0; };
  // Unsigned, so subtracting past zero wraps to a huge count instead of going negative; compare
  // before subtracting.
  struct InboxUpdateSelectedFolderItemsAbove { std::uint64_t items_above = 0; };
  struct InboxSelectMessage { util::Uuid message_uuid; };
  struct InboxUpdateSelectedMessageScrollTopInPx { float scroll_top_in_px = 0; };
  struct InboxChangeBodyFavoriteVersion { WebPageActionBodyFavoriteVersion body_favorite_version{}; };
  struct InboxOpenAttachment { util::Uuid attachment_uuid; };
  struct InboxCloseOpenAttachmentErrorPopUp {};
  // Names its message itself, so it can be handled without knowing an earlier InboxSelectMessage.
  // An empty color is a third case beside Red and Blue.
  struct InboxChangeMessageColor {
    util::Uuid message_uuid;
    std::optional<WebPageActionMessageColor> color;
  };
  struct ExportersPstCompressorSelectPst { util::Uuid pst_uuid; };
  struct ExportersPstCompressorRestart {};
  struct ExportersPstCompressorSetShouldDeleteRedMessages { bool should_delete_red_messages = false; };
  struct ParticipantsGetPenfriendsOfSomeone { std::string name; };
  struct ParticipantsUpdateScrollTopInPx { float scroll_top_in_px = 0; };
  struct ParticipantsUpdateItemsAbove { std::uint64_t items_above = 0; };
  struct TimelineUpdateScrollTopInPx { float scroll_top_in_px = 0; };
  // No key and an empty string are two different values here; testing only for an empty string
  // would mix them up.
  struct HeadlinesSelectKey { std::optional<std::string> selected_key; };
  struct HeadlinesUpdateScrollTopInPx { float scroll_top_in_px = 0; };
  struct HeadlinesUpdateItemsAbove { std::uint64_t items_above = 0; };
  struct HeadlinesUpdateBanList { std::string ban_list; };

  // The variant index is the action's number on the wire (0 closePopUp ... 35 headlinesUpdateBanList).
  using Value = std::variant<
      ClosePopUp, OpenPopUp, SelectSidepanel, ChangeLanguage, SelectView, UpdateSidepanelWidthInPx,
      LoadPstFilesFromFileExplorer, LoadPstFilesFromDragAndDrop, UpdateSidepanelScrollTopInPx, RemovePstFile,
      UpdateFilterQuery, OpenVaultInFileManager, InboxUpdateHierarchyScrollTopInPx, InboxUpdateHierarchyScrollLeftInPx,
      InboxUpdateHierarchyWidthInPx, InboxSelectFolder, InboxUpdateSelectedFolderScrollTopInPx,
      InboxUpdateSelectedFolderWidthInPx, InboxUpdateSelectedFolderItemsAbove, InboxSelectMessage,
      InboxUpdateSelectedMessageScrollTopInPx, InboxChangeBodyFavoriteVersion, InboxOpenAttachment,
      InboxCloseOpenAttachmentErrorPopUp, InboxChangeMessageColor, ExportersPstCompressorSelectPst,
      ExportersPstCompressorRestart, ExportersPstCompressorSetShouldDeleteRedMessages,
      ParticipantsGetPenfriendsOfSomeone, ParticipantsUpdateScrollTopInPx, ParticipantsUpdateItemsAbove,
      TimelineUpdateScrollTopInPx, HeadlinesSelectKey, HeadlinesUpdateScrollTopInPx, HeadlinesUpdateItemsAbove,
      HeadlinesUpdateBanList>;

  Value value;

  // The action as the given variant, or null.
  template <class T>
  const T* get() const {
    // The pointer leads into this action's own storage, so it dangles once value is given another
    // alternative or the action is destroyed. T must be listed in Value exactly once, or the call
    // does not compile.
    return std::get_if<T>(&value);
  }
  // Counts from 0, so ChangeLanguage, the fourth alternative, gives 3. A variant left valueless by
  // a throwing assignment gives std::variant_npos, which is no valid position in the tag array.
  std::size_t index() const { return value.index(); }
  // The wire tag ("closePopUp") and the variant name ("ClosePopUp").
  std::string_view tag() const;
  std::string variant_name() const;
};

// Derived from Value, so a new alternative lengthens the tag array's type by itself. Inserting it
// anywhere but at the end also shifts the wire numbers of those after it.
inline constexpr std::size_t kWebPageActionVariantCount = std::variant_size_v<WebPageAction::Value>;

// The 36 wire tags in variant order.
const std::array<std::string_view, kWebPageActionVariantCount>& web_page_action_tags();

// Reads an action from its JSON value (object or two-element array form).
std::expected<WebPageAction, std::string> read_web_page_action(const nlohmann::json& value);

// Reads the command argument {"action": <action>}; other keys of the argument are ignored.
std::expected<WebPageAction, std::string> read_action_argument(const nlohmann::json& argument);

// The one-line debug text: "ClosePopUp", "UpdateSidepanelWidthInPx { width_in_px: 275.0 }".
std::string debug_text(const WebPageAction& action);

}  // namespace velmor::api
