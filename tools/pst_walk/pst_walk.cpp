/*
 * Walks the folder hierarchy of a PST file and reports its folders, messages and errors as JSON.
 * Both entry points open the file through open_pst, let a Walk collect flat records, and then turn
 * these into output: walk_pst returns one JSON value, write_walk streams text of the same shape.
 * Records point to their folder by index, so the walk has to be finished before paths are made
 * from them. A folder, message or attachment that fails to read becomes an entry in the errors and
 * the walk goes on.
 */
#include "pst_walk/pst_walk.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ostream>
#include <string_view>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "api/error_json.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"

namespace velmor::bench {

namespace {

using api::to_json;
using file_format::pst::Pst;
using file_format::pst::PstError;
using file_format::pst::utf8::messaging::NaiveDateTime;
using file_format::pst::utf8::messaging::NormalMessage;
using file_format::pst::utf8::ndb::NodeId;
using nlohmann::ordered_json;

// The walk starts here, so a folder that no chain of hierarchy tables links to this one does not
// appear in the output.
constexpr NodeId kRootFolder{0x122};

// Adds the seconds between its construction and the end of its scope to the sink. It adds rather
// than assigns, so many short scopes sum up in one field; a null sink turns it off.
class Stopwatch {
 public:
  explicit Stopwatch(double* sink) : sink_(sink), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() {
    if (sink_ != nullptr)
      *sink_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // A copy would add the same interval to the sink a second time.
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  double* sink_;
  std::chrono::steady_clock::time_point start_;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "é", stored as C3 A9, C3
// counts and A9 does not, which gives 1.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits per byte, with the leading zero kept: 0x0a becomes "0a", and a SHA-256 digest 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// An absent value becomes null, which keeps it apart from a value that is present but empty.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json error_entry(std::string_view kind, std::uint32_t identifier, const PstError& error) {
  return ordered_json{{"kind", kind}, {"identifier", identifier}, {"error", to_json(error)}};
}

// The largest size_t, which no index into the folder records can reach.
constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);

// A folder as the walk keeps it: its path is not held but made from its parent's record when the document is
// written, so that a hierarchy N folders deep costs N records, not N * N / 2 names.
struct FolderRecord {
  std::uint32_t identifier = 0;
  std::size_t parent = kNoFolder;  // kNoFolder for the root folder, whose path is []
  std::string name;                // its element of its sub-folders' paths: the display name, or ""
  // Made once per folder, because the name recurs in the paths of all its descendants and their
  // messages.
  std::string name_json;           // the same as JSON text
  ordered_json rest;               // the record's members after "path"
};

struct MessageRecord {
  std::uint32_t identifier = 0;
  // Index into Walk::folders, not a node id.
  std::size_t folder = kNoFolder;
  ordered_json rest;  // the record's members after "folder"
};

// The state of one walk. Folder records are only appended, and a parent is appended before its
// children are even queued, so indexes stay valid and a parent's index is always below its
// child's. The Pst is held by reference and must outlive the walk.
struct Walk {
  const Pst& pst;
  WalkTimings* timings;
  std::vector<FolderRecord> folders{};
  std::vector<MessageRecord> messages{};
  ordered_json errors = ordered_json::array();
  // Holds folder ids only: a message listed by two folders is recorded under both.
  std::set<std::uint32_t> visited{};

  double* sink(double WalkTimings::*field) const { return timings ? &(timings->*field) : nullptr; }

  // Depth first from the root folder, with a stack of its own (a crafted file may nest folders deeper than
  // the call stack goes). The root folder has the path []; every other folder its parent's path and its
  // own name.
  void folders_from(NodeId root) {
    struct Pending {
      NodeId id;
      std::size_t parent;
    };
    std::vector<Pending> stack{{root, kNoFolder}};
    while (!stack.empty()) {
      // A copy, since pop_back destroys the element.
      const Pending next = stack.back();
      stack.pop_back();
      // A hierarchy table that lists a folder twice, or one of its ancestors, is read once.
      if (!visited.insert(next.id.value).second) continue;
      // Declared outside the timed block so that the result outlives the stopwatch, whose scope
      // covers just the read.
      std::optional<file_format::pst::PstResult<file_format::pst::utf8::messaging::NormalFolder>> read;
      {
        Stopwatch watch(sink(&WalkTimings::folders));
        read = pst.read_normal_folder(next.id);
      }
      // The outer optional is always filled by now; this tests the result inside it. A failed
      // folder gets no record and its children are not queued. Its id stays in the visited set, so
      // a second listing does not try it again.
      if (!*read) {
        errors.push_back(error_entry("folder", next.id.value, read->error()));
        continue;
      }
      auto& f = **read;
      const std::size_t index = folders.size();
      // A missing display name is "" as a path element, while the "name" member below stays null.
      FolderRecord record{next.id.value, next.parent, f.display_name.value_or(std::string()), {}, {}};
      record.name_json = ordered_json(record.name).dump();
      // These counts are the lengths of the lists as read, so they can exceed the records written
      // when entries repeat or fail to read.
      record.rest = ordered_json{{"name", optional_json(f.display_name)},
                                 {"sub_folders", f.child_folder_ids.size()},
                                 {"sub_messages", f.message_ids.size()}};
      folders.push_back(std::move(record));
      // A table that is there but does not read leaves its list empty: the folder is named in the errors.
      for (const auto* table_error : {&f.hierarchy_table_error, &f.contents_table_error}) {
        // One folder can add two entries here, one per table, besides its own record.
        if (*table_error)
          errors.push_back(error_entry("folder", next.id.value, PstError(PstError::Kind::FailedToReadFolder, **table_error)));
      }
      auto message_ids = f.message_ids;
      // Sorting makes the output order independent of the order of the table's rows.
      std::sort(message_ids.begin(), message_ids.end());
      for (const auto message_id : message_ids) message(message_id, index);
      auto children = f.child_folder_ids;
      std::sort(children.begin(), children.end());
      // Pushed in reverse, because the stack hands back the last one first: children 1, 2, 3 go on
      // as 3, 2, 1 and are read as 1, 2, 3, each with its whole subtree before the next.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        stack.push_back({child->node_id(), index});
      }
    }
  }

  // The folders from the root's first child down to `folder` (none for the root folder).
  void path_of(std::size_t folder, std::vector<std::size_t>& out) const {
    out.clear();
    // Climbs by parent index and stops at the root, which is not added. With root 0, folder 1
    // under it and folder 4 under 1, path_of(4) collects 4, 1 and the reversal gives 1, 4. It ends
    // because parent indexes keep falling.
    for (; folder != kNoFolder && folders[folder].parent != kNoFolder; folder = folders[folder].parent) {
      out.push_back(folder);
    }
    std::reverse(out.begin(), out.end());
  }

  ordered_json path_json(std::size_t folder, std::vector<std::size_t>& scratch) const {
    path_of(folder, scratch);
    ordered_json out = ordered_json::array();
    for (const std::size_t f : scratch) out.push_back(folders[f].name);
    return out;
  }

  // The text form of path_json, built from the names already escaped. The caller passes the
  // scratch vector so that its memory is reused from record to record.
  void write_path(std::size_t folder, std::vector<std::size_t>& scratch, std::string& out) const {
    path_of(folder, scratch);
    out += '[';
    for (std::size_t i = 0; i < scratch.size(); ++i) {
      if (i != 0) out += ',';
      out += folders[scratch[i]].name_json;
    }
    out += ']';
  }

  // Appends one message record under the given folder index, or one error entry if the message
  // does not read.
  void message(NodeId id, std::size_t folder) {
    std::optional<file_format::pst::PstResult<NormalMessage>> read;
    {
      Stopwatch watch(sink(&WalkTimings::messages));
      read = pst.read_normal_message(id);
    }
    if (!*read) {
      errors.push_back(error_entry("message", id.value, read->error()));
      return;
    }
    const NormalMessage& m = **read;
    ordered_json out{{"message_class", optional_json(m.message_class)},
                     {"subject", optional_json(m.subject)},
                     {"sender_name", optional_json(m.sender_name)},
                     {"display_to", optional_json(m.display_to)},
                     {"display_cc", optional_json(m.display_cc)},
                     {"display_bcc", optional_json(m.display_bcc)},
                     {"delivery_time", m.message_delivery_time ? ordered_json(rfc3339_utc(*m.message_delivery_time))
                                                               : ordered_json(nullptr)}};
    {
      Stopwatch watch(sink(&WalkTimings::bodies));
      // An unreadable body counts as absent here, as the sample facts have it.
      const auto plain = pst.get_message_plain_text_body(m);
      // Two layers are tested: that the read succeeded and that there is a body. An empty body
      // that is present gives 0, not null.
      out["body_text_chars"] = plain && *plain ? ordered_json(code_points(**plain)) : ordered_json(nullptr);
      // The HTML body's size as stored, before any decoding or cleaning.
      out["body_html_bytes"] = nullptr;
      // The null set beforehand stays when the property is not obtained, and it fixes the member's
      // place in the ordered object.
      auto html = m.property_context.get_property(pst.database(), file_format::pst::utf8::tags::kBodyHtml);
      if (html) out["body_html_bytes"] = html->size();
      const auto normalized = pst.get_message_normalized_body(m);
      out["normalized_body_chars"] =
          normalized && *normalized ? ordered_json(code_points(**normalized)) : ordered_json(nullptr);
    }
    ordered_json attachments = ordered_json::array();
    if (m.attachment_previews) {
      for (const auto& [attachment_id, preview] : *m.attachment_previews) {
        // Restarted per attachment and stopped on the error path too; its scope also takes in the
        // SHA-256 of the data.
        Stopwatch watch(sink(&WalkTimings::attachments));
        auto attachment = pst.read_attachment(m, attachment_id);
        if (!attachment) {
          auto entry = error_entry("attachment", attachment_id, attachment.error());
          // The message id is added so that the entry tells which message the attachment belongs
          // to.
          entry["message"] = id.value;
          errors.push_back(std::move(entry));
          continue;
        }
        attachments.push_back(ordered_json{
            {"identifier", attachment_id},
            {"filename", optional_json(attachment->file_name)},
            {"attach_size", optional_json(attachment->size)},
            {"data_bytes", attachment->data ? ordered_json(attachment->data->size()) : ordered_json(nullptr)},
            {"data_sha256", attachment->data ? ordered_json(sha256_hex(*attachment->data)) : ordered_json(nullptr)}});
      }
    }
    out["attachments"] = std::move(attachments);
    messages.push_back({id.value, folder, std::move(out)});
  }
};

// The document's members before "folders", and the walk when the file opens.
struct Opened {
  ordered_json head;
  std::optional<Pst> pst;
};

// Never gives up on a file that does not open: the head then carries the error and pst stays
// empty. The size is asked for with an error code, so a missing file yields null instead of an
// exception.
Opened open_pst(const std::filesystem::path& path, WalkTimings* timings) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const ordered_json file_size = ec ? ordered_json(nullptr) : ordered_json(size);
  Opened out{ordered_json{{"file", {{"name", path.filename().string()}, {"size", file_size}}}}, std::nullopt};
  std::optional<file_format::pst::PstResult<Pst>> pst;
  {
    Stopwatch watch(timings ? &timings->open : nullptr);
    pst = Pst::open(path);
  }
  out.head["opens"] = pst->has_value();
  out.head["open_error"] = *pst ? ordered_json(nullptr) : to_json(pst->error());
  if (*pst) out.pst = std::move(**pst);
  return out;
}

// `{"identifier":N,"<key>":` then the path, then the rest of the record's members.
void write_record(std::uint32_t identifier, std::string_view key, std::size_t folder, const ordered_json& rest,
                  const Walk& walk, std::vector<std::size_t>& scratch, std::string& text) {
  text += R"({"identifier":)";
  text += std::to_string(identifier);
  text += ",\"";
  text += key;
  text += "\":";
  walk.write_path(folder, scratch, text);
  text += ',';
  // Dropping the opening brace splices the members into the record begun above, and their closing
  // brace ends it: {"name":"A"} adds "name":"A"}. The rest must have at least one member, or the
  // comma before it would dangle.
  const std::string members = rest.dump();
  text.append(members, 1);  // past its "{"
}

}  // namespace

std::string rfc3339_utc(const NaiveDateTime& t) {
  auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    // Padded to nine digits before trailing zeros go: 500000000 gives .5 and 1000 gives .000001.
    // The test for zero above keeps the loop from emptying the string.
    auto fraction = fmt::format("{:09}", t.nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "Z";
}

ordered_json walk_pst(const std::filesystem::path& path, WalkTimings* timings) {
  Opened opened = open_pst(path, timings);
  ordered_json out = std::move(opened.head);
  // Set before the open is checked, so a file that does not open still yields all three arrays, in
  // the same order.
  out["folders"] = ordered_json::array();
  out["messages"] = ordered_json::array();
  out["errors"] = ordered_json::array();
  if (!opened.pst) return out;
  Walk walk{*opened.pst, timings};
  walk.folders_from(kRootFolder);
  std::vector<std::size_t> scratch;
  // Moves the values out of the record's rest, so it can be called once per record. Names are left
  // alone, as later paths still need them.
  const auto record = [&](std::uint32_t identifier, const char* key, std::size_t folder, ordered_json& rest) {
    ordered_json json{{"identifier", identifier}, {key, walk.path_json(folder, scratch)}};
    for (auto& [member, value] : rest.items()) json[member] = std::move(value);
    return json;
  };
  for (std::size_t i = 0; i < walk.folders.size(); ++i) {
    out["folders"].push_back(record(walk.folders[i].identifier, "path", i, walk.folders[i].rest));
  }
  for (auto& m : walk.messages) out["messages"].push_back(record(m.identifier, "folder", m.folder, m.rest));
  out["errors"] = std::move(walk.errors);
  return out;
}

void write_walk(const std::filesystem::path& path, std::ostream& out, WalkTimings* timings) {
  Opened opened = open_pst(path, timings);
  std::string text = opened.head.dump();
  // Reopens the head object so that the arrays can be appended as further members.
  text.pop_back();  // its "}"
  text += R"(,"folders":[)";
  if (opened.pst) {
    Walk walk{*opened.pst, timings};
    walk.folders_from(kRootFolder);
    // Written a record at a time: the paths of a deep hierarchy are long, and only one is held at once.
    std::vector<std::size_t> scratch;
    // The first call also sends the head; with no folder records, it stays in the buffer until a
    // later write.
    const auto flush = [&] {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    };
    for (std::size_t i = 0; i < walk.folders.size(); ++i) {
      if (i != 0) text += ',';
      write_record(walk.folders[i].identifier, "path", i, walk.folders[i].rest, walk, scratch, text);
      flush();
    }
    text += R"(],"messages":[)";
    for (std::size_t i = 0; i < walk.messages.size(); ++i) {
      if (i != 0) text += ',';
      const MessageRecord& m = walk.messages[i];
      write_record(m.identifier, "folder", m.folder, m.rest, walk, scratch, text);
      flush();
    }
    text += R"(],"errors":)";
    // The errors come from the finished walk and go out in one piece with the final write.
    text += walk.errors.dump();
  } else {
    text += R"(],"messages":[],"errors":[])";
  }
  text += '}';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace velmor::bench
