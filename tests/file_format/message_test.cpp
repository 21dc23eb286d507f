// Messages read from message nodes laid out in memory: field conversions, malformed properties, bodies,
// previews and attachments.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "file_format/pst/utf8/messaging/message.hpp"
#include "message_fixture.hpp"

namespace velmor::file_format::pst::utf8::messaging {
namespace {

using namespace velmor::test::message_fixture;
using Kind = MessagingError::Kind;
using Names = std::vector<std::string>;

// Builds a fresh database view from the image on each call, so blocks added to the image
// beforehand can be found by the read.
MessagingResult<NormalMessage> read_message(const MessageImage& image, const ndb::NodeBTreeLeafEntry& entry) {
  return NormalMessage::read(image.database(), entry);
}

// Reads a message that has properties but no subnodes. The image dies on return, so callers may
// only look at fields the message holds itself; bodies and attachments need the database again. A
// failed read is recorded and an empty message returned, because gtest's ASSERT macros cannot be
// used in a function that returns a value.
NormalMessage message_with(const std::vector<Property>& properties) {
  MessageImage image;
  auto message = read_message(image, image.message(properties));
  EXPECT_TRUE(message.has_value());
  return message ? std::move(*message) : NormalMessage{};
}

// Removal has to work on decoded characters, not bytes. U+0080 and U+00A0 both start with byte
// 0xC2 in UTF-8, yet only the first goes, and U+1F600 is F0 9F 98 80, whose last three bytes would
// look like C1 controls one by one.
TEST(MessageTextTest, ControlCharactersAreRemovedWhereverTheyStand) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  // The text with a NUL inside is given its length, 3 + 1 + 3 = 7, because a std::string built
  // from a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"\x01\x04RE: hello", "RE: hello"},
      {"a\tb\nc\rd", "abcd"},
      {"no\u00A0break", "no\u00A0break"},                 // U+00A0 is not a control character
      {"\u0080x\u009Fy\x7Fz\u00A0", "xyz\u00A0"},         // C1 controls and DEL
      {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},  // multi-byte characters stay whole
      {std::string("nul\0end", 7), "nulend"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(remove_control_characters(c.stored), c.expected);
  }
}

// Each piece between semicolons is trimmed at both ends, and a piece with nothing left is dropped.
// Blank and empty lists therefore give no names at all, not one empty name.
TEST(MessageTextTest, DisplayListsSplitAtSemicolonsAndTrimUnicodeWhiteSpace) {
  struct Case {
    std::string stored;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"  Alice ; Bob;;  ;Carol  ", {"Alice", "Bob", "Carol"}},
      {"    ", {}},
      {"", {}},
      {"Ann  Lee", {"Ann  Lee"}},                                   // inner blanks stay
      {"\u3000Zoe\u00A0;\tMax\u2028", {"Zoe", "Max"}},              // ideographic space, NBSP, tab, LS
      {"x\u200By", {"x\u200By"}},                                   // U+200B is not White_Space
      {std::string("Lokay\0", 6), {std::string("Lokay\0", 6)}},    // NUL is not white space either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(split_display_list(c.stored), c.expected);
  }
}

TEST(MessageTextTest, PreviewCountsCharactersAndAlwaysEndsWithDots) {
  const std::string emoji = "\U0001F600";
  struct Case {
    std::string body;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts characters, not bytes: 99 x's and one emoji are 100 characters but 103 bytes,
  // so the emoji is kept whole and the y's are cut. The dots come on top of the limit and are
  // added even when nothing was cut, so limit 0 still gives three dots.
  const std::vector<Case> cases = {
      {"abc", 100, "abc..."},
      {"", 100, "..."},
      {std::string(99, 'x') + emoji + std::string(50, 'y'), 100, std::string(99, 'x') + emoji + "..."},
      {"\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9..."},
      {"abcdef", 0, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(preview_of(c.body, c.limit), c.expected);
  }
}

// Times are stored as 100-nanosecond ticks since 1601. The value 116444736000000000 is the Unix
// epoch, and 0 is a real time in 1601, not a missing one. The boolean is stored as 2, to show that
// a nonzero value other than 1 also reads as true.
TEST(MessageReadTest, EveryFieldComesFromItsProperty) {
  const auto message = message_with({
      text(0x001A, u"IPM.Note"),
      text(0x0037, u"\x0001\x0004RE: hello"),
      text(0x0C1A, u"Terry"),
      text(0x0E04, u" Alice ;Bob"),
      text(0x0E03, u"   "),
      {0x0E06, 0x0040, le64(130'604'389'193'744'384ull)},
      {0x3007, 0x0040, le64(116'444'736'000'000'000ull)},
      {0x3008, 0x0040, le64(0)},
      {0x0E1B, 0x000B, le32(2)},
      i32(0x0017, 2),
      i32(0x0036, 3),
      i32(0x0E08, 106589),
      text(0x0070, u"hello"),
  });
  EXPECT_EQ(message.message_class, "IPM.Note");
  EXPECT_EQ(message.subject, "RE: hello");
  EXPECT_EQ(message.sender_name, "Terry");
  EXPECT_EQ(message.display_to, (Names{"Alice", "Bob"}));
  EXPECT_EQ(message.display_cc, Names{});  // present and blank: an empty list
  EXPECT_EQ(message.display_bcc, std::nullopt);
  ASSERT_TRUE(message.message_delivery_time.has_value());
  EXPECT_EQ(message.message_delivery_time->year, 2014);
  // The last seven digits of the tick count are the fraction of a second: 3744384 ticks of 100 ns
  // are 374,438,400 ns.
  EXPECT_EQ(message.message_delivery_time->nanosecond, 374'438'400u);
  EXPECT_EQ(message.creation_time->unix_seconds, 0);
  EXPECT_EQ(message.last_modification_time->year, 1601);
  EXPECT_EQ(message.has_attachments, true);
  EXPECT_EQ(message.importance, MessageImportance{MessageImportance::Tag::High});
  EXPECT_EQ(message.sensitivity, MessageSensitivity{MessageSensitivity::Tag::Confidential});
  EXPECT_EQ(message.message_size, 106589);
  EXPECT_EQ(message.conversation_topic, "hello");
  EXPECT_EQ(message.attachment_previews, std::nullopt);  // no attachment table subnode
  // The blank Cc list and the absent Bcc list add no names, so the two To names are the whole
  // result.
  EXPECT_EQ(message.recipient_names(), (std::vector<std::string_view>{"Alice", "Bob"}));
}

// A bad property costs only its own field. Text that is not valid UTF-16 is dropped whole rather
// than cut at the bad unit, and a number needs at least its own width: two bytes are too few for
// the importance, while eight are enough for the size.
TEST(MessageReadTest, MalformedPropertiesLeaveTheirFieldsAbsentAndTheMessageReads) {
  const auto message = message_with({
      {0x0037, 0x001F, {0x00, 0xD8, 'a', 0}},  // unpaired high surrogate
      {0x0E06, 0x0040, {1, 2, 3, 4, 5, 6, 7}},  // 7 bytes: no FILETIME
      binary(0x0017, {2, 0}),                   // importance in 2 bytes
      {0x0E04, 0x001F, {0x00, 0xDC}},           // lone low surrogate
      binary(0x0E08, {1, 2, 3, 4, 5, 6, 7, 8}), // 8 bytes: the first 4 count
  });
  EXPECT_EQ(message.subject, std::nullopt);
  EXPECT_EQ(message.message_delivery_time, std::nullopt);
  EXPECT_EQ(message.importance, std::nullopt);
  EXPECT_EQ(message.display_to, std::nullopt);
  // The first four bytes, 01 02 03 04, are read with the lowest byte first.
  EXPECT_EQ(message.message_size, 0x04030201);
  // No class was stored, so an absent field alone does not tell a missing property from a
  // malformed one.
  EXPECT_EQ(message.message_class, std::nullopt);
}

TEST(MessageReadTest, ImportanceAndSensitivityKeepUnknownNumbers) {
  using I = MessageImportance;
  using S = MessageSensitivity;
  // A number without a tag of its own is kept beside Other, and it is signed: -1 must come back as
  // -1, not as a large positive number.
  const std::vector<std::pair<std::int32_t, I>> importance = {
      {0, {I::Tag::Low}}, {1, {I::Tag::Normal}}, {2, {I::Tag::High}}, {7, {I::Tag::Other, 7}}, {-1, {I::Tag::Other, -1}}};
  for (const auto& [stored, expected] : importance) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(message_with({i32(0x0017, stored)}).importance, expected);
  }
  const std::vector<std::pair<std::int32_t, S>> sensitivity = {{0, {S::Tag::Normal}},  {1, {S::Tag::Personal}},
                                                               {2, {S::Tag::Private}}, {3, {S::Tag::Confidential}},
                                                               {4, {S::Tag::Other, 4}}};
  for (const auto& [stored, expected] : sensitivity) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(message_with({i32(0x0036, stored)}).sensitivity, expected);
  }
}

// The match is exact in case and length once NULs at the end are disregarded, whether there are
// one or two of them. The explicit lengths count those units: 8 letters and one NUL make 9.
TEST(MessageReadTest, OnlyTheExactClassIpmNoteIsAnEmail) {
  const std::vector<std::pair<std::optional<std::u16string>, bool>> cases = {
      {u"IPM.Note", true},
      {u"IPM.Note.SMIME", false},
      {u"ipm.note", false},
      {std::u16string(u"IPM.Note\0", 9), true},  // stored with its terminator, as enron-lokay.pst does
      {std::u16string(u"IPM.Note\0\0", 10), true},
      {std::u16string(u"IPM.Note\0x", 10), false},  // a NUL inside the text stays
      {u"IPM.Post", false},
      {std::nullopt, false},
  };
  for (const auto& [stored, expected] : cases) {
    std::vector<Property> properties;
    // The nullopt case stores no class property at all, which is different from storing an empty
    // one.
    if (stored) properties.push_back(text(0x001A, *stored));
    EXPECT_EQ(message_with(properties).is_email(), expected);
  }
}

// An empty name counts as missing, so the search goes on to the next candidate. When all three are
// empty or absent the result is nullopt and not an empty string, which leaves the choice of a
// placeholder to the caller.
TEST(AttachmentNameTest, LongFileNameThenFileNameThenDisplayNameAnEmptyOneSkipped) {
  using Name = std::optional<std::string>;
  struct Case {
    Name long_file_name, file_name, display_name, expected;
  };
  const std::vector<Case> cases = {
      {"Report 2001.doc", "Report~1.doc", "Report", "Report 2001.doc"},
      {std::nullopt, "Report~1.doc", "Report", "Report~1.doc"},
      {"", "Report~1.doc", "Report", "Report~1.doc"},
      {"1.jpg", "", "1.jpg", "1.jpg"},  // libyal-outlook.pst
      {std::nullopt, std::nullopt, "A message", "A message"},
      {"", "", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Attachment attachment;
    attachment.long_file_name = c.long_file_name;
    attachment.file_name = c.file_name;
    attachment.display_name = c.display_name;
    EXPECT_EQ(attachment.name(), c.expected) << c.long_file_name.value_or("-") << " " << c.file_name.value_or("-");
  }
}

// In contrast to a malformed property, a failure below the property level leaves nothing to build
// a message from. The error kind tells which layer gave up: Ndb when the block cannot be found,
// Ltp when its bytes are read but make no property context.
TEST(MessageReadTest, AnUnreadableNodeOrPropertyContextFailsTheRead) {
  MessageImage image;
  auto missing_block = image.message({});
  // The entry is redirected after the image is built, so only the lookup of its data block can
  // fail.
  missing_block.bid_data = ndb::BlockBid{0x7F0};
  auto failed = read_message(image, missing_block);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Ndb);

  ndb::NodeBTreeLeafEntry not_a_heap;
  not_a_heap.nid = ndb::NodeId{0x200024};
  // Forty bytes of 0x55 form a readable block without a valid heap, so the read gets past the node
  // layer and stops in the next one.
  not_a_heap.bid_data = image.data_block(Bytes(40, 0x55));
  failed = read_message(image, not_a_heap);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Ltp);
}

// Each body: a text, absent (nullopt), or unreadable (an error).
struct Bodies {
  MessagingResult<std::optional<std::string>> plain, html, normalized, preview;
};

// Bodies are not fields of the message: each call goes back to the database. All four are
// therefore fetched here while the image is alive, and only their results leave the function.
Bodies bodies_of(const std::vector<Property>& properties) {
  MessageImage image;
  const auto entry = image.message(properties);
  const auto db = image.database();
  auto message = NormalMessage::read(db, entry);
  EXPECT_TRUE(message.has_value());
  if (!message) return {};
  return {message->plain_text_body(db), message->html_body(db), message->normalized_body(db),
          message->body_preview(db, 100)};
}

// Copies the characters unchanged and checks nothing, so a test can also pass a byte such as 0xE9
// through it.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(MessageBodyTest, PlainTextWinsOverHtmlForTheNormalizedBodyAndPreview) {
  const auto b = bodies_of({text(0x1000, u"Plain words"),
                            binary(0x1013, ascii("<html><style>p{x}</style><p>Html words</p></html>"))});
  EXPECT_EQ(b.plain, "Plain words");
  EXPECT_EQ(b.html, "<html><p>Html words</p></html>");  // style element removed
  EXPECT_EQ(b.normalized, "Plain words");
  // The preview is made from the normalized body, so it follows the same preference for plain
  // text.
  EXPECT_EQ(b.preview, "Plain words...");
}

TEST(MessageBodyTest, AnHtmlOnlyMessageIsConvertedAfterItsStylesAreRemoved) {
  const auto b = bodies_of(
      {binary(0x1013, ascii("<html><head><style type=\"text/css\">.hidden{}</style></head><body><p>First</p>"
                            "<p>Second&nbsp;&amp; more</p><div>Third</div></body></html>"))});
  EXPECT_EQ(b.plain, std::nullopt);
  // Two checks are needed before the text may be used: the outer one rules out an error, the inner
  // one an absent body.
  ASSERT_TRUE(b.html && *b.html);
  EXPECT_EQ((*b.html)->find("<style"), std::string::npos);
  ASSERT_TRUE(b.normalized && *b.normalized);
  const std::string& normalized = **b.normalized;
  EXPECT_EQ(normalized.find('<'), std::string::npos);
  EXPECT_EQ(normalized.find(".hidden"), std::string::npos);
  EXPECT_NE(normalized.find("First"), std::string::npos);
  // Only the fact that something separates the paragraphs is tested, not which white space the
  // conversion puts there.
  EXPECT_EQ(normalized.find("FirstSecond"), std::string::npos);
  EXPECT_NE(normalized.find("& more"), std::string::npos);
  // Holds only while the converted text stays within the 100 characters that bodies_of asks for; a
  // longer sample would be cut.
  EXPECT_EQ(b.preview, normalized + "...");
}

TEST(MessageBodyTest, MissingBodiesAreAbsentAndUnreadableOnesAreErrors) {
  // Windows-1252 "café" in an HTML body: not UTF-8, so the HTML body, the normalized body and the preview
  // are unreadable, not absent.
  const auto cp1252 = bodies_of({binary(0x1013, ascii("<p>caf\xE9</p>"))});
  EXPECT_EQ(cp1252.plain, std::nullopt);
  for (const auto* body : {&cp1252.html, &cp1252.normalized, &cp1252.preview}) {
    ASSERT_FALSE(body->has_value());
    EXPECT_EQ(body->error().kind, Kind::BodyNotDecodable);
  }

  // The letter before the unpaired surrogate is valid, but the body is refused as a whole. The
  // same damage in a subject would leave that field absent; a body reports an error instead.
  const auto bad_utf16 = bodies_of({{0x1000, 0x001F, {'a', 0, 0x00, 0xD8}}});
  ASSERT_FALSE(bad_utf16.plain.has_value());
  EXPECT_EQ(bad_utf16.plain.error().kind, Kind::BodyNotDecodable);

  // A plain text body held in a subnode the message does not have: its bytes cannot be read.
  const auto dangling = bodies_of({{0x1000, 0x001F, {}, 0x8041}});
  ASSERT_FALSE(dangling.plain.has_value());
  EXPECT_EQ(dangling.plain.error(), MessagingError(ltp::LtpError::Kind::DanglingSubnodeId));
  ASSERT_FALSE(dangling.normalized.has_value());
  // With no HTML body to fall back on, the normalized body passes on the plain text error
  // unchanged.
  EXPECT_EQ(dangling.normalized.error(), dangling.plain.error());

  // An unreadable plain text body beside a readable HTML body: the HTML body makes the normalized body.
  const auto fallback = bodies_of({{0x1000, 0x001F, {}, 0x8041}, binary(0x1013, ascii("<p>Html</p>"))});
  EXPECT_EQ(fallback.normalized, "Html");

  // With no body property there is no preview either, not even the dots. A stored but empty body
  // is a body, so it does give them.
  const auto none = bodies_of({});
  for (const auto* body : {&none.plain, &none.html, &none.normalized, &none.preview}) EXPECT_EQ(*body, std::nullopt);

  const auto empty = bodies_of({{0x1000, 0x001F, {}}});  // stored with HNID 0
  EXPECT_EQ(empty.plain, "");
  EXPECT_EQ(empty.preview, "...");
}

TEST(MessageAttachmentTest, AttachmentsAreReadFromTheMessagesOwnSubnodes) {
  MessageImage image;
  const Bytes data = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2};
  auto with_data = image.subnode(0x8025, {text(0x3704, u"pic.gif"), i32(0x0E20, 300), binary(0x3701, data)});
  auto without_data = image.subnode(0x8045, {text(0x3704, u"link.url")});
  // This entry and the next are damaged in the same two ways as the nodes in the failing message
  // reads, but as subnodes. The message itself must still read, and the error appears only when
  // that attachment is asked for.
  auto missing_block = ndb::SubnodeLeafEntry{ndb::NodeId{0x8065}, ndb::BlockBid{0x7F0}, std::nullopt};
  auto not_a_heap = ndb::SubnodeLeafEntry{ndb::NodeId{0x8085}, image.data_block(Bytes(40, 0x55)), std::nullopt};
  const auto entry = image.message({text(0x0037, u"with attachments")},
                                   {with_data, without_data, missing_block, not_a_heap});
  const auto db = image.database();
  auto message = NormalMessage::read(db, entry);
  ASSERT_TRUE(message.has_value());
  auto get = [&](std::uint32_t id) { return message->get_attachment(db, id); };

  // The size is the stored property, 300, and is not derived from the nine data bytes.
  EXPECT_EQ(get(0x8025), (Attachment{.file_name = "pic.gif", .data = data, .size = 300}));
  // An attachment without data or size is no failure; those fields stay absent.
  EXPECT_EQ(get(0x8045), (Attachment{.file_name = "link.url"}));
  EXPECT_EQ(get(0x8065).error().kind, Kind::Ndb);
  EXPECT_EQ(get(0x8085).error().kind, Kind::Ltp);
  // An id that is not a subnode of this message (another message's attachment, say).
  EXPECT_EQ(get(0x80A5).error().kind, Kind::AttachmentIdNotFound);
}

// The low five bits of a node id give its type: 0x671 and 0x691 both end in type 0x11, the
// attachment table, while 0x8025 has type 5, an attachment. An unreadable table leaves the
// previews absent without failing the message, and a table with no rows gives an empty map
// instead.
TEST(MessageAttachmentTest, PreviewsComeFromTheFirstAttachmentTableSubnode) {
  using Previews = std::map<std::uint32_t, AttachmentPreview>;
  // Declared before the cases because their initializers add blocks to it. All cases share this
  // image, but each message sees only the subnodes it is given.
  MessageImage image;
  const ndb::SubnodeLeafEntry unreadable{ndb::NodeId{0x671}, ndb::BlockBid{0x7F0}, std::nullopt};
  struct Case {
    const char* what;
    std::vector<ndb::SubnodeLeafEntry> subnodes;
    std::optional<Previews> expected;
  };
  const std::vector<Case> cases = {
      {"rows with names, one stored empty",
       {image.attachment_table(0x671, {{0x8025, 300, u"a.txt"}, {0x8045, -1, std::nullopt}})},
       Previews{{0x8025, {0x8025, "a.txt", 300}}, {0x8045, {0x8045, "", -1}}}},
      {"no file name column", {image.attachment_table(0x671, {{0x8025, 300, u"a.txt"}}, false)},
       Previews{{0x8025, {0x8025, std::nullopt, 300}}}},
      {"no rows", {image.attachment_table(0x671, {})}, Previews{}},
      {"two tables: the lower node id is taken",
       {image.attachment_table(0x691, {{0x80A5, 1, u"second"}}), image.attachment_table(0x671, {{0x8025, 2, u"first"}})},
       Previews{{0x8025, {0x8025, "first", 2}}}},
      {"a table whose data cannot be read", {unreadable}, std::nullopt},
      {"subnodes but no attachment table", {image.subnode(0x8025, {})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto subnodes = c.subnodes;
    // Subnode entries are stored in ascending node id order. The case with two tables lists 0x691
    // first, so after sorting 0x671 leads and its row is the one expected.
    std::sort(subnodes.begin(), subnodes.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
    auto message = read_message(image, image.message({}, subnodes));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->attachment_previews, c.expected);
  }
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::messaging
