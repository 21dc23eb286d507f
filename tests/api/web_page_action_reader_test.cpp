// The page protocol in: which action arguments are read (and as what) and which are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/web_page_action.hpp"

namespace velmor::api {
namespace {

// Written in lower case with hyphens because that is how debug_text prints a uuid. The expected
// texts are built from this constant, so spelling it any other way would break them even though
// the reader accepts other spellings.
constexpr const char* kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One row of a table: an argument and its expected outcome. The empty string doubles as the mark
// for a refusal, so a row cannot expect an action that prints as nothing.
struct Case {
  std::string argument;  // the whole command argument, JSON text
  std::string read_as;   // the debug text of the read action; empty when the argument must be refused
};

// Yields a bare member without braces, to be spliced between raw string pieces. The caller opens
// the content object before it and closes content, action and argument with "}}}" after it.
// Neither part is escaped, so a quote or backslash in key or text would spoil the JSON.
std::string uuid_member(const std::string& key, const std::string& text) {
  return "\"" + key + "\": \"" + text + "\"";
}

// Runs each row through the JSON parser and then the reader. The parser throws on malformed text,
// so a typing slip in a row ends the test with an exception and cannot pass for a refusal by the
// reader.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Rows share the same expectations below, so the argument is attached to any failure to tell
    // which row caused it.
    SCOPED_TRACE(c.argument);
    const auto read = read_action_argument(nlohmann::json::parse(c.argument));
    // The streamed text is evaluated only when the expectation fails, which is exactly when there
    // is an action to print. Dereferencing an empty result therefore cannot happen here.
    if (c.read_as.empty()) {
      EXPECT_FALSE(read.has_value()) << debug_text(*read);
    } else {
      // Has to be an ASSERT, as the next line dereferences the result. It returns from this helper
      // only: the remaining rows of the table are skipped, but the calling test goes on after
      // check().
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(debug_text(*read), c.read_as);
    }
  }
}

// Each row pairs the camelCase tag and keys the page sends with the name and snake_case members of
// the action read from them. A new variant needs a row here, since nothing in the test derives the
// list from the action type.
TEST(WebPageActionReader, ReadsEveryVariantInItsObjectForm) {
  // A std::string copy, because the rows join it to literals with +, which two character pointers
  // do not support.
  const std::string u = kUuid;
  // A complete JSON object with its own closing brace, so the row using it still adds "}}}" for
  // content, action and argument. The line breaks inside the raw string are plain whitespace
  // between members. The key incorectDeliveryTimeRange must keep this spelling, as the reader
  // looks it up by exact name.
  const std::string query =
      R"({"subject": "a", "body": "", "senderName": "", "recipientName": "", "fromDeliveryTime": "",
          "toDeliveryTime": "", "incorectDeliveryTimeRange": false, "attachmentFileName": "",
          "searchMode": {"t": "regular"}})";
  // Adjacent literals are joined into one line without breaks, so each piece has to carry the
  // space that separates it from the next.
  const std::string query_debug =
      R"(RootWebPageStateFilterQuery { subject: "a", body: "", sender_name: "", recipient_name: "", )"
      R"(from_delivery_time: "", to_delivery_time: "", incorect_delivery_time_range: false, )"
      R"(attachment_file_name: "", search_mode: Regular })";
  // Whole numbers given to pixel members come back as floats: 300 prints as 300.0, -3 as -3.0 and
  // 1e2 as 100.0. The count 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value;
  // its exact digits show that it does not pass through a double, which would round it up to 2^64.
  check({
      {R"({"action": {"t": "closePopUp"}})", "ClosePopUp"},
      {R"({"action": {"t": "openPopUp", "c": {"popUp": {"t": "exportersPstCompressor"}}}})",
       "OpenPopUp { pop_up: ExportersPstCompressor }"},
      {R"({"action": {"t": "selectSidepanel", "c": {"sidepanel": {"t": "filters"}}}})",
       "SelectSidepanel { sidepanel: Some(Filters) }"},
      {R"({"action": {"t": "changeLanguage", "c": {"language": {"t": "en"}}}})", "ChangeLanguage { language: En }"},
      {R"({"action": {"t": "selectView", "c": {"view": {"t": "headlines"}}}})", "SelectView { view: Headlines }"},
      {R"({"action": {"t": "updateSidepanelWidthInPx", "c": {"widthInPx": 300}}})",
       "UpdateSidepanelWidthInPx { width_in_px: 300.0 }"},
      {R"({"action": {"t": "loadPstFilesFromFileExplorer"}})", "LoadPstFilesFromFileExplorer"},
      {R"({"action": {"t": "loadPstFilesFromDragAndDrop", "c": {"filePaths": ["C:\\a.pst", "/b \"x\".pst"]}}})",
       R"(LoadPstFilesFromDragAndDrop { file_paths: ["C:\\a.pst", "/b \"x\".pst"] })"},
      {R"({"action": {"t": "updateSidepanelScrollTopInPx", "c": {"scrollTopInPx": 12.5}}})",
       "UpdateSidepanelScrollTopInPx { scroll_top_in_px: 12.5 }"},
      {R"({"action": {"t": "removePstFile", "c": {"path": "C:\\mail\\x.pst"}}})",
       R"(RemovePstFile { path: "C:\\mail\\x.pst" })"},
      {R"({"action": {"t": "updateFilterQuery", "c": {"query": )" + query + "}}}",
       "UpdateFilterQuery { query: " + query_debug + " }"},
      {R"({"action": {"t": "openVaultInFileManager", "c": null}})", "OpenVaultInFileManager"},
      {R"({"action": {"t": "inboxUpdateHierarchyScrollTopInPx", "c": {"scrollTopInPx": 0}}})",
       "InboxUpdateHierarchyScrollTopInPx { scroll_top_in_px: 0.0 }"},
      {R"({"action": {"t": "inboxUpdateHierarchyScrollLeftInPx", "c": {"scrollLeftInPx": -3}}})",
       "InboxUpdateHierarchyScrollLeftInPx { scroll_left_in_px: -3.0 }"},
      {R"({"action": {"t": "inboxUpdateHierarchyWidthInPx", "c": {"widthInPx": 1e2}}})",
       "InboxUpdateHierarchyWidthInPx { width_in_px: 100.0 }"},
      {R"({"action": {"t": "inboxSelectFolder", "c": {)" + uuid_member("folderUuid", u) + "}}}",
       "InboxSelectFolder { folder_uuid: " + u + " }"},
      {R"({"action": {"t": "inboxUpdateSelectedFolderScrollTopInPx", "c": {"scrollTopInPx": 0.1}}})",
       "InboxUpdateSelectedFolderScrollTopInPx { scroll_top_in_px: 0.1 }"},
      {R"({"action": {"t": "inboxUpdateSelectedFolderWidthInPx", "c": {"widthInPx": 287.5}}})",
       "InboxUpdateSelectedFolderWidthInPx { width_in_px: 287.5 }"},
      {R"({"action": {"t": "inboxUpdateSelectedFolderItemsAbove", "c": {"itemsAbove": 18446744073709551615}}})",
       "InboxUpdateSelectedFolderItemsAbove { items_above: 18446744073709551615 }"},
      {R"({"action": {"t": "inboxSelectMessage", "c": {)" + uuid_member("messageUuid", u) + "}}}",
       "InboxSelectMessage { message_uuid: " + u + " }"},
      {R"({"action": {"t": "inboxUpdateSelectedMessageScrollTopInPx", "c": {"scrollTopInPx": 5}}})",
       "InboxUpdateSelectedMessageScrollTopInPx { scroll_top_in_px: 5.0 }"},
      {R"({"action": {"t": "inboxChangeBodyFavoriteVersion", "c": {"bodyFavoriteVersion": {"t": "text"}}}})",
       "InboxChangeBodyFavoriteVersion { body_favorite_version: Text }"},
      {R"({"action": {"t": "inboxOpenAttachment", "c": {)" + uuid_member("attachmentUuid", u) + "}}}",
       "InboxOpenAttachment { attachment_uuid: " + u + " }"},
      {R"({"action": {"t": "inboxCloseOpenAttachmentErrorPopUp"}})", "InboxCloseOpenAttachmentErrorPopUp"},
      {R"({"action": {"t": "inboxChangeMessageColor", "c": {)" + uuid_member("messageUuid", u) +
           R"(, "color": {"t": "red"}}}})",
       "InboxChangeMessageColor { message_uuid: " + u + ", color: Some(Red) }"},
      {R"({"action": {"t": "exportersPstCompressorSelectPst", "c": {)" + uuid_member("pstUuid", u) + "}}}",
       "ExportersPstCompressorSelectPst { pst_uuid: " + u + " }"},
      {R"({"action": {"t": "exportersPstCompressorRestart"}})", "ExportersPstCompressorRestart"},
      {R"({"action": {"t": "exportersPstCompressorSetShouldDeleteRedMessages", "c": {"shouldDeleteRedMessages": true}}})",
       "ExportersPstCompressorSetShouldDeleteRedMessages { should_delete_red_messages: true }"},
      {R"({"action": {"t": "participantsGetPenfriendsOfSomeone", "c": {"name": "Zoë\t\"Z\""}}})",
       R"(ParticipantsGetPenfriendsOfSomeone { name: "Zoë\t\"Z\"" })"},
      {R"({"action": {"t": "participantsUpdateScrollTopInPx", "c": {"scrollTopInPx": 1}}})",
       "ParticipantsUpdateScrollTopInPx { scroll_top_in_px: 1.0 }"},
      {R"({"action": {"t": "participantsUpdateItemsAbove", "c": {"itemsAbove": 150}}})",
       "ParticipantsUpdateItemsAbove { items_above: 150 }"},
      {R"({"action": {"t": "timelineUpdateScrollTopInPx", "c": {"scrollTopInPx": 2}}})",
       "TimelineUpdateScrollTopInPx { scroll_top_in_px: 2.0 }"},
      {R"({"action": {"t": "headlinesSelectKey", "c": {"selectedKey": "budget"}}})",
       R"(HeadlinesSelectKey { selected_key: Some("budget") })"},
      {R"({"action": {"t": "headlinesUpdateScrollTopInPx", "c": {"scrollTopInPx": 3}}})",
       "HeadlinesUpdateScrollTopInPx { scroll_top_in_px: 3.0 }"},
      {R"({"action": {"t": "headlinesUpdateItemsAbove", "c": {"itemsAbove": 0}}})",
       "HeadlinesUpdateItemsAbove { items_above: 0 }"},
      {R"({"action": {"t": "headlinesUpdateBanList", "c": {"banList": "re\nfw"}}})",
       R"(HeadlinesUpdateBanList { ban_list: "re\nfw" })"},
  });
}

// For a variant without members the content may be left out or be null, and nothing else: an empty
// object, zero and an empty list are all refused. The first row writes "c" ahead of "t" to show
// that the order of the keys does not matter.
TEST(WebPageActionReader, UnitVariantsTakeNoContent) {
  check({
      {R"({"action": {"c": null, "t": "closePopUp"}})", "ClosePopUp"},
      {R"({"action": {"t": "closePopUp", "c": {}}})", ""},
      {R"({"action": {"t": "closePopUp", "c": 0}})", ""},
      {R"({"action": {"t": "exportersPstCompressorRestart", "c": []}})", ""},
  });
}

// Two levels are told apart. An optional member (sidepanel, selectedKey, color) may be missing or
// null and reads as None. The content object around it may not: selectSidepanel without "c", or
// with a null one, is refused although its sole member is optional. Required members such as
// messageUuid, language and path are refused when missing or null.
TEST(WebPageActionReader, MembersAreRequiredUnlessOptional) {
  const std::string u = kUuid;
  check({
      {R"({"action": {"t": "selectSidepanel", "c": {}}})", "SelectSidepanel { sidepanel: None }"},
      {R"({"action": {"t": "selectSidepanel", "c": {"sidepanel": null}}})", "SelectSidepanel { sidepanel: None }"},
      {R"({"action": {"t": "selectSidepanel"}})", ""},
      {R"({"action": {"t": "selectSidepanel", "c": null}})", ""},
      {R"({"action": {"t": "headlinesSelectKey", "c": {"selectedKey": null}}})",
       "HeadlinesSelectKey { selected_key: None }"},
      {R"({"action": {"t": "headlinesSelectKey", "c": null}})", ""},
      {R"({"action": {"t": "inboxChangeMessageColor", "c": {)" + uuid_member("messageUuid", u) + "}}}",
       "InboxChangeMessageColor { message_uuid: " + u + ", color: None }"},
      {R"({"action": {"t": "inboxChangeMessageColor", "c": {"color": {"t": "blue"}}}})", ""},
      {R"({"action": {"t": "changeLanguage", "c": {}}})", ""},
      {R"({"action": {"t": "removePstFile", "c": {"path": null}}})", ""},
  });
}

// Pixel members take any JSON number that fits a float, whole or not. Counts take only numbers
// written as non-negative integers, so 20 is read while 20.0 and 2e1 are refused despite having
// the same value. Text holding digits is converted for neither.
TEST(WebPageActionReader, NumbersByMemberType) {
  // The value is pasted in as raw JSON, so a row testing text must bring its own quotes, while
  // null and true arrive as the JSON literals.
  const auto width = [](const std::string& v) {
    return R"({"action": {"t": "updateSidepanelWidthInPx", "c": {"widthInPx": )" + v + "}}}";
  };
  // Same pasting for an unsigned 64-bit count, so that both member types can be given like values.
  const auto above = [](const std::string& v) {
    return R"({"action": {"t": "inboxUpdateSelectedFolderItemsAbove", "c": {"itemsAbove": )" + v + "}}}";
  };
  // The last count, 18446744073709551616, is 2^64 and so one past the range. The JSON parser can
  // hold it only as a floating-point number, which a count does not accept.
  check({
      {width("300"), "UpdateSidepanelWidthInPx { width_in_px: 300.0 }"},
      {width("-0.5"), "UpdateSidepanelWidthInPx { width_in_px: -0.5 }"},
      {width("2.5e1"), "UpdateSidepanelWidthInPx { width_in_px: 25.0 }"},
      {width("\"300\""), ""},
      {width("null"), ""},
      {width("true"), ""},
      // Beyond the float range the width would become infinite; the page state could not carry it.
      {width("1e39"), ""},
      {width("-1e300"), ""},
      {above("20"), "InboxUpdateSelectedFolderItemsAbove { items_above: 20 }"},
      {above("20.0"), ""},
      {above("2e1"), ""},
      {above("-1"), ""},
      {above("\"20\""), ""},
      {above("18446744073709551616"), ""},
  });
}

// Accepted are the hyphenated form, 32 bare digits, the hyphenated form in braces and the same
// after "urn:uuid:", with digits in either case. The refused rows each miss one of these forms by
// a single detail, such as an unclosed brace, a wrong prefix or the non-hex digit g.
TEST(WebPageActionReader, UuidsInFourTextForms) {
  // Unlike the number helpers, this one adds the quotes itself. That is why the row with the
  // number 5 is written out in full.
  const auto select = [](const std::string& text) {
    return R"({"action": {"t": "inboxSelectMessage", "c": {"messageUuid": ")" + text + "\"}}}";
  };
  // All accepted spellings must end in this one text, which shows that they are read as the same
  // uuid and not kept as typed.
  const std::string read_as = std::string("InboxSelectMessage { message_uuid: ") + kUuid + " }";
  check({
      {select("67E55044-10B1-426F-9247-BB680E5FE0C8"), read_as},
      {select("67e5504410b1426f9247bb680e5fe0c8"), read_as},
      {select("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), read_as},
      {select("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), read_as},
      {select("67e5504410b1426f9247bb680e5fe0c"), ""},                // 31 digits
      {select("67e55044-10b1-426f-9247-bb680e5fe0c"), ""},            // a digit short
      {select("67e55044_10b1_426f_9247_bb680e5fe0c8"), ""},           // no hyphens where due
      {select("{67e55044-10b1-426f-9247-bb680e5fe0c8"), ""},
      {select("urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8"), ""},
      {select("67e55044-10b1-426f-9247-bb680e5fe0cg"), ""},
      {R"({"action": {"t": "inboxSelectMessage", "c": {"messageUuid": 5}}})", ""},
  });
}

// The first row plants an unknown key at each of the four levels: the view, the content, the
// action and the whole argument. The pair ["timeline", null] is no extra key but the array form of
// a tagged value, tag first and content second, which nested values accept too.
TEST(WebPageActionReader, ExtraKeysAreSkippedEverywhere) {
  check({
      {R"({"action": {"t": "selectView", "c": {"view": {"t": "inbox", "x": 1}, "y": 2}, "z": 3}, "w": 4})",
       "SelectView { view: Inbox }"},
      {R"({"action": {"t": "selectView", "c": {"view": {"t": "inbox", "c": null}}}})", "SelectView { view: Inbox }"},
      {R"({"action": {"t": "selectView", "c": {"view": ["timeline", null]}}})", "SelectView { view: Timeline }"},
      {R"({"action": {"t": "closePopUp", "t2": "openPopUp"}})", "ClosePopUp"},
      // A key written twice keeps its last value.
      {R"({"action": {"t": "openPopUp", "t": "closePopUp"}})", "ClosePopUp"},
  });
}

// Tags are case-sensitive, and a nested choice must be a tagged value, never its bare name:
// "view": "inbox" is refused where {"t": "inbox"} is read. The tag itself may also be an object
// with the tag as its key, but then the value under that key must be null.
TEST(WebPageActionReader, TagsAndNamesAreExact) {
  check({
      {R"({"action": {"t": "SelectView", "c": {"view": {"t": "inbox"}}}})", ""},
      {R"({"action": {"t": "selectView", "c": {"view": "inbox"}}})", ""},
      {R"({"action": {"t": "selectView", "c": {"view": {"t": "search"}}}})", ""},
      {R"({"action": {"t": "selectView", "c": {"view": {"t": "inbox", "c": {}}}}})", ""},
      {R"({"action": {"t": "selectView", "c": {"view": {}}}})", ""},
      {R"({"action": {"t": "changeLanguage", "c": {"language": {"t": "FR"}}}})", ""},
      {R"({"action": {"t": {"closePopUp": null}}})", "ClosePopUp"},
      {R"({"action": {"t": {"closePopUp": 1}}})", ""},
      {R"({"action": {"t": 0}})", ""},
      {R"({"action": {"c": null}})", ""},
  });
}

// The array form holds exactly two elements, tag and content. A variant without members therefore
// needs its null spelled out here, although the object form may drop "c". The content of openPopUp
// must still be an object; a list of its members by position is refused.
TEST(WebPageActionReader, ArrayForm) {
  check({
      {R"({"action": ["closePopUp", null]})", "ClosePopUp"},
      {R"({"action": ["closePopUp"]})", ""},
      {R"({"action": ["closePopUp", null, null]})", ""},
      {R"({"action": [0, null]})", ""},
      {R"({"action": ["openPopUp", {"popUp": {"t": "exportersPstCompressor"}}]})",
       "OpenPopUp { pop_up: ExportersPstCompressor }"},
      {R"({"action": ["openPopUp", [{"t": "exportersPstCompressor"}]]})", ""},
  });
}

// An empty list is a valid argument. One element that is not text refuses the whole action instead
// of being dropped, and a single text is not taken for a list of one.
TEST(WebPageActionReader, ListsOfText) {
  check({
      {R"({"action": {"t": "loadPstFilesFromDragAndDrop", "c": {"filePaths": []}}})",
       "LoadPstFilesFromDragAndDrop { file_paths: [] }"},
      {R"({"action": {"t": "loadPstFilesFromDragAndDrop", "c": {"filePaths": ["a.pst", 1]}}})", ""},
      {R"({"action": {"t": "loadPstFilesFromDragAndDrop", "c": {"filePaths": "a.pst"}}})", ""},
  });
}

// The outermost level is stricter than those below it: it must be an object with an "action" key,
// and no array form stands in for it. The action in turn must be a tagged value, so its bare name
// is refused.
TEST(WebPageActionReader, TheArgumentMustHoldAnAction) {
  check({
      {R"({})", ""},
      {R"({"action": null})", ""},
      {R"({"action": "closePopUp"})", ""},
      {R"({"action": 1})", ""},
      {R"([{"t": "closePopUp"}])", ""},
      {R"("closePopUp")", ""},
  });
}

// Unlike the content of an action, the query is also read from a plain list, whose nine values go
// by position in the order the debug text prints them. Reordering the members would change what
// such a list means.
TEST(WebPageActionReader, FilterQueryForms) {
  // The query is pasted in as raw JSON, which lets the rows pass either a list or an object.
  const auto with_query = [](const std::string& q) {
    return R"({"action": {"t": "updateFilterQuery", "c": {"query": )" + q + "}}}";
  };
  // Shared by the list row and the object row, which must read to the same query. The texts s, b,
  // f, r and a differ so that a value landing in the wrong one of these members shows up.
  const std::string read_as =
      R"(UpdateFilterQuery { query: RootWebPageStateFilterQuery { subject: "s", body: "b", sender_name: "f", )"
      R"(recipient_name: "r", from_delivery_time: "", to_delivery_time: "", incorect_delivery_time_range: true, )"
      R"(attachment_file_name: "a", search_mode: CaseInsensitive } })";
  // The object row gives its keys in reverse order plus an unknown one, since there only names
  // count. Every member is required in both forms: a list of eight values fails for want of the
  // search mode, and null or 0 does not stand in for a text or a flag.
  check({
      {with_query(R"(["s", "b", "f", "r", "", "", true, "a", {"t": "caseInsensitive"}])"), read_as},
      {with_query(R"({"searchMode": {"t": "caseInsensitive", "x": 0}, "attachmentFileName": "a",
                      "incorectDeliveryTimeRange": true, "toDeliveryTime": "", "fromDeliveryTime": "",
                      "recipientName": "r", "senderName": "f", "body": "b", "subject": "s", "extra": [1]})"),
       read_as},
      {with_query(R"(["s", "b", "f", "r", "", "", true, "a"])"), ""},
      {with_query(R"({"subject": "s", "body": "b", "senderName": "f", "recipientName": "r",
                      "fromDeliveryTime": "", "toDeliveryTime": "", "incorectDeliveryTimeRange": true,
                      "searchMode": {"t": "regular"}})"),
       ""},  // attachmentFileName missing
      {with_query(R"(["s", null, "f", "r", "", "", true, "a", {"t": "regular"}])"), ""},
      {with_query(R"(["s", "b", "f", "r", "", "", 0, "a", {"t": "regular"}])"), ""},
      {with_query(R"(["s", "b", "f", "r", "", "", false, "a", {"t": "exact"}])"), ""},
      {with_query(R"(["s", "b", "f", "r", "", "", false, "a", "regular"])"), ""},
      {with_query(R"(["s", "b", "f", "r", "", "", false, "a", {"t": "regular", "c": 1}])"), ""},
  });
}

// Only fragments are looked up, so the wording around them may change freely. Type, variant and
// member names are what these texts must keep.
TEST(WebPageActionReader, ErrorTextsNameWhatWasExpected) {
  // An argument that is read after all yields "(read)", which contains none of the fragments
  // looked for. The expectation then fails with no need to ask a successful result for its error.
  const auto error = [](const std::string& argument) {
    const auto read = read_action_argument(nlohmann::json::parse(argument));
    return read ? std::string("(read)") : read.error();
  };
  EXPECT_NE(error(R"({"action": 1})").find("adjacently tagged enum WebPageAction"), std::string::npos);
  // The array form is accepted up to its first element; the complaint is about the number standing
  // where the tag belongs.
  EXPECT_NE(error(R"({"action": [1, null]})").find("variant identifier"), std::string::npos);
  EXPECT_NE(error(R"({"action": {"t": "openPopUp", "c": []}})").find("struct variant WebPageAction::OpenPopUp"),
            std::string::npos);
  EXPECT_NE(error(R"({"action": {"t": "closePopUp", "c": {}}})").find("unit variant WebPageAction::ClosePopUp"),
            std::string::npos);
  // A fault in a nested value names the nested type, here the language, and not the action around
  // it.
  EXPECT_NE(error(R"({"action": {"t": "changeLanguage", "c": {"language": "fr"}}})")
                .find("adjacently tagged enum WebPageActionLanguage"),
            std::string::npos);
  // A missing member is named by the key the page sends, in backticks.
  EXPECT_NE(error(R"({"action": {"t": "selectView", "c": {}}})").find("`view`"), std::string::npos);
  // An unknown tag lists every tag in variant order.
  const std::string unknown = error(R"({"action": {"t": "nope"}})");
  // Taken from the start of the list, these three adjacent tags pin the order as well as the
  // presence.
  EXPECT_NE(unknown.find("`closePopUp`, `openPopUp`, `selectSidepanel`"), std::string::npos) << unknown;
  // A tag from much further on shows that the list is not cut short after the first few.
  EXPECT_NE(unknown.find("`headlinesUpdateBanList`"), std::string::npos);
}

// The float 0.30000001192092896 is the 32-bit value nearest to 0.3, so it must print as 0.3 and
// not with the digits of a double.
TEST(WebPageActionDebugText, FloatsAndEscapes) {
  // The result is dereferenced unchecked, so this helper is only for arguments known to be
  // readable.
  const auto debug = [](const std::string& argument) {
    return debug_text(*read_action_argument(nlohmann::json::parse(argument)));
  };
  // The shortest decimal that reads back to the same 32-bit float.
  EXPECT_EQ(debug(R"({"action": {"t": "updateSidepanelWidthInPx", "c": {"widthInPx": 0.30000001192092896}}})"),
            "UpdateSidepanelWidthInPx { width_in_px: 0.3 }");
  EXPECT_EQ(debug(R"({"action": {"t": "participantsGetPenfriendsOfSomeone", "c": {"name": "a\u0001b\r"}}})"),
            R"(ParticipantsGetPenfriendsOfSomeone { name: "a\u{1}b\r" })");
}

}  // namespace
}  // namespace velmor::api
