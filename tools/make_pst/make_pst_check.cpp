/*
 * Turns what a PST holds into ReadFacts, a map from folder path to one text key per message, and
 * lists where two such maps differ. The facts come from a manifest, from messages in memory or
 * from a reader run on the PST. The project's own reader works in process, while pffexport and
 * readpst export into a scratch directory that is then walked recursively. Each source goes
 * through ReadFacts::add, which builds the key from subject and attachment sizes. The keys have to
 * be sorted before compare_facts sees them, so read_facts and the two facts_from functions call
 * sort() before they return.
 */
#include "make_pst/make_pst_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/attachment.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace velmor::bench {

namespace fs = std::filesystem;

namespace {

// The sizes arrive by value and are sorted here, so two readers that list the same attachments in
// a different order still produce equal keys. Subject "Budget" with sizes 200 and 10 gives "Budget
// | 10 200"; without attachments it gives "Budget |".
std::string key_of(std::string_view subject, std::vector<std::uint64_t> sizes) {
  std::sort(sizes.begin(), sizes.end());
  std::string key(subject);
  key += " |";
  for (const auto s : sizes) {
    key += ' ';
    key += std::to_string(s);
  }
  return key;
}

// Makes one shell word of a path for std::system. Nothing can be escaped inside single quotes, so
// a quote in the path closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (const char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string read_text(const fs::path& p) {
  // Binary mode keeps the bytes as the reader wrote them; line endings are left to the callers. A
  // file that does not open gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directories of a walk, sorted by name so that every reader's folders come in the same order.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  return entries;
}

std::string join_path(const std::vector<std::string>& parts) {
  std::string out;
  // The slash is added once something has been written, so empty leading parts leave no slash
  // behind: {"", "Inbox"} gives "Inbox".
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// pffexport: a folder is a directory; a message is a MessageNNNNN directory with OutlookHeaders.txt (the
// subject) and Attachments/ (one file per attachment).
void walk_pffexport(const fs::path& dir, std::vector<std::string>& path, ReadFacts& facts) {
  static const std::regex kMessage("Message[0-9]{5}");
  for (const auto& entry : sorted_entries(dir)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    // Both tests have to hold. A directory with a message-like name but no header file is walked
    // as a folder.
    if (std::regex_match(name, kMessage) && fs::exists(entry.path() / "OutlookHeaders.txt")) {
      std::string subject;
      std::istringstream headers(read_text(entry.path() / "OutlookHeaders.txt"));
      for (std::string line; std::getline(headers, line);) {
        if (line.rfind("Subject:", 0) == 0) {
          // Position 8 is just past "Subject:", and the tabs that pad the value are skipped from
          // there: "Subject:" followed by two tabs and "Budget" gives "Budget". If nothing but
          // tabs follows, the start becomes the line's end and the subject is empty.
          subject = line.substr(line.find_first_not_of('\t', 8) == std::string::npos ? line.size()
                                                                                      : line.find_first_not_of('\t', 8));
          break;
        }
      }
      std::vector<std::uint64_t> sizes;
      if (fs::is_directory(entry.path() / "Attachments")) {
        for (const auto& a : fs::directory_iterator(entry.path() / "Attachments")) {
          if (a.is_regular_file()) sizes.push_back(a.file_size());
        }
      }
      // The IPM subtree is the first directory; folder paths start below it.
      facts.add(join_path({path.begin() + std::min<std::size_t>(1, path.size()), path.end()}), subject, sizes);
    } else {
      // One path vector serves the whole recursion, so each push needs its pop once the subtree is
      // done; otherwise later siblings would appear below this folder.
      path.push_back(name);
      walk_pffexport(entry.path(), path, facts);
      path.pop_back();
    }
  }
}

// readpst -S: a folder is a directory; a message is a file named by its number, its attachments are the
// files "<number>-<name>" beside it.
void walk_readpst(const fs::path& dir, std::vector<std::string>& path, ReadFacts& facts) {
  static const std::regex kMessage("[0-9]+");
  static const std::regex kAttachment("([0-9]+)-.*");
  // Messages and attachments are collected first and joined after the loop, because "12" sorts
  // before "12-report.pdf" and a message is therefore met before its attachments.
  std::map<std::string, std::vector<std::uint64_t>> attachments;
  std::vector<fs::path> messages;
  for (const auto& entry : sorted_entries(dir)) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    if (entry.is_directory()) {
      path.push_back(name);
      walk_readpst(entry.path(), path, facts);
      path.pop_back();
    } else if (std::regex_match(name, kMessage)) {
      messages.push_back(entry.path());
    } else if (std::regex_match(name, m, kAttachment)) {
      attachments[m[1].str()].push_back(entry.file_size());
    }
  }
  for (const auto& message : messages) {
    std::istringstream text(read_text(message));
    std::string subject;
    bool in_subject = false;
    for (std::string line; std::getline(text, line);) {
      // Without this, the blank line of a CRLF file would still hold a '\r' and the end of the
      // header would go unnoticed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) break;  // end of the header
      if (in_subject && (line[0] == ' ' || line[0] == '\t')) {
        subject += line.substr(1);
        continue;
      }
      // Any other header line ends the subject, so that continuation lines of later headers are
      // not appended to it.
      in_subject = false;
      if (subject.empty() && line.rfind("Subject: ", 0) == 0) {
        subject = line.substr(9);
        in_subject = true;
      }
    }
    facts.add(join_path({path.begin() + std::min<std::size_t>(1, path.size()), path.end()}),
              decode_header_words(subject), attachments[message.filename().string()]);
  }
}

// Walks the folders with an explicit stack instead of recursion, so a deep folder chain does not
// use up the call stack. The first folder, message or attachment that does not read ends the walk
// with an error; there are no partial facts.
MakeResult<ReadFacts> read_with_velmor(const fs::path& pst_path) {
  namespace messaging = file_format::pst::utf8::messaging;
  auto pst = file_format::pst::Pst::open(pst_path);
  if (!pst) return std::unexpected("the PST does not open");
  ReadFacts facts;
  std::vector<std::string> problems;
  // Depth first from the root folder; paths start below the IPM subtree (depth 2).
  struct Pending {
    std::uint32_t nid;
    std::vector<std::string> path;
  };
  std::vector<Pending> pending = {{0x122, {}}};
  std::set<std::uint32_t> seen;
  while (!pending.empty()) {
    Pending p = std::move(pending.back());
    pending.pop_back();
    // A folder reached twice is read once, which also ends the walk if folders refer to each other
    // in a circle.
    if (!seen.insert(p.nid).second) continue;
    auto folder = pst->read_normal_folder(ndb::NodeId{p.nid});
    if (!folder) return std::unexpected(fmt::format("folder {} does not read", p.nid));
    // The first part stands for the IPM subtree and is dropped: {"", "Inbox", "Projects"} gives
    // "Inbox/Projects". The root folder (no parts) and the subtree itself (one part) both have the
    // path "".
    const std::string path = p.path.size() <= 1 ? "" : join_path({p.path.begin() + 1, p.path.end()});
    for (const auto id : folder->message_ids) {
      auto message = pst->read_normal_message(id);
      if (!message) return std::unexpected(fmt::format("message {} does not read", id.value));
      std::vector<std::uint64_t> sizes;
      if (message->attachment_previews) {
        for (const auto& [attachment_id, preview] : *message->attachment_previews) {
          auto attachment = pst->read_attachment(id, attachment_id);
          if (!attachment || !attachment->data) {
            return std::unexpected(fmt::format("attachment {} of message {} does not read", attachment_id, id.value));
          }
          sizes.push_back(attachment->data->size());
        }
      }
      facts.add(path, message->subject.value_or(""), sizes);
    }
    for (const auto child : folder->child_folder_ids) {
      auto child_path = p.path;
      // The child is read here just for its name, which its path needs before it goes on the
      // stack. A child that does not read gets an empty name for now, and the error is returned
      // when it is popped.
      if (p.nid != 0x122) {
        auto child_folder = pst->read_normal_folder(child.node_id());
        child_path.push_back(child_folder ? child_folder->display_name.value_or("") : "");
      } else {
        child_path.push_back("");  // the IPM subtree
      }
      pending.push_back({child.value, std::move(child_path)});
    }
  }
  return facts;
}

}  // namespace

void ReadFacts::add(const std::string& folder, std::string_view subject, std::vector<std::uint64_t> attachment_sizes) {
  // Counted before the vector is moved from in the next line.
  attachments += attachment_sizes.size();
  folders[folder].push_back(key_of(subject, std::move(attachment_sizes)));
}

// compare_facts relies on this order twice: it compares the key lists with ==, and
// std::set_difference requires sorted ranges. Call it again after any later add().
void ReadFacts::sort() {
  for (auto& [path, keys] : folders) std::sort(keys.begin(), keys.end());
}

std::size_t ReadFacts::message_count() const {
  std::size_t n = 0;
  for (const auto& [path, keys] : folders) n += keys.size();
  return n;
}

// dump() without an indent writes one line, and line breaks inside a subject are escaped, so
// facts_from_manifest can read the manifest line by line. ordered_json keeps the fields in the
// order they are set here.
std::string manifest_line(const MessageFacts& message) {
  nlohmann::ordered_json line;
  line["nid"] = message.nid;
  line["folder"] = message.folder;
  line["subject"] = message.subject;
  line["attachments"] = message.attachment_sizes;
  return line.dump();
}

MakeResult<ReadFacts> facts_from_manifest(const fs::path& manifest) {
  std::ifstream in(manifest);
  if (!in) return std::unexpected("cannot read " + manifest.string());
  ReadFacts facts;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // With exceptions switched off, bad JSON comes back as a discarded value and is reported with
    // its line number. A blank line counts as bad JSON too.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("folder") || !json.contains("subject") ||
        !json.contains("attachments")) {
      return std::unexpected(fmt::format("{}: line {} is not a manifest line", manifest.string(), number));
    }
    facts.add(json["folder"].get<std::string>(), json["subject"].get<std::string>(),
              json["attachments"].get<std::vector<std::uint64_t>>());
  }
  facts.sort();
  return facts;
}

ReadFacts facts_from_messages(const std::vector<MessageFacts>& messages) {
  ReadFacts facts;
  for (const auto& m : messages) facts.add(m.folder, m.subject, m.attachment_sizes);
  facts.sort();
  return facts;
}

MakeResult<ReadFacts> read_facts(std::string_view reader, const fs::path& pst, const fs::path& work) {
  if (reader == "velmor") {
    auto facts = read_with_velmor(pst);
    if (facts) facts->sort();
    return facts;
  }
  // Reader name and process id keep runs that share `work` apart. Whatever an earlier process with
  // the same id left is deleted first, since the walks would take its files for messages of this
  // PST.
  const fs::path dir = work / fmt::format("make_pst_check_{}_{}", reader, ::getpid());
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string());
  ReadFacts facts;
  std::vector<std::string> path;
  std::string command;
  if (reader == "pffexport") {
    // The -t argument is only the stem of the target: the export is looked for in "out.export"
    // below.
    command = fmt::format("pffexport -q -m all -f text -t {} {} >/dev/null 2>&1", quoted(dir / "out"), quoted(pst));
  } else if (reader == "readpst") {
    // One process (readpst's parallel jobs lose or swap messages), deleted items included.
    command = fmt::format("readpst -D -j 0 -S -q -o {} {} >/dev/null 2>&1", quoted(dir), quoted(pst));
  } else {
    return std::unexpected("unknown reader " + std::string(reader));
  }
  const int status = std::system(command.c_str());
  // Starts out as the failure and is replaced when the reader exits with 0, so both outcomes pass
  // through the clean-up at the end. The number is the raw value of std::system, not the exit
  // code; on Linux an exit code of 1 shows as 256.
  MakeResult<ReadFacts> result = std::unexpected(fmt::format("{} failed with status {}", reader, status));
  if (status == 0) {
    if (reader == "pffexport") {
      if (fs::is_directory(dir / "out.export")) walk_pffexport(dir / "out.export", path, facts);
    } else {
      walk_readpst(dir, path, facts);
    }
    facts.sort();
    result = std::move(facts);
  }
  fs::remove_all(dir, ec);
  return result;
}

std::vector<std::string> compare_facts(const ReadFacts& expected, const ReadFacts& actual, std::size_t limit) {
  std::vector<std::string> lines;
  // Drops lines beyond the limit silently, so a result of exactly `limit` lines may be incomplete.
  auto note = [&](std::string line) {
    if (lines.size() < limit) lines.push_back(std::move(line));
  };
  std::set<std::string> paths;
  for (const auto& [p, keys] : expected.folders) paths.insert(p);
  for (const auto& [p, keys] : actual.folders) paths.insert(p);
  // Stands in for a folder that one side does not have, so its messages all show up as missing or
  // extra. Folders without messages are not compared, since a folder gets its entry from its first
  // add().
  static const std::vector<std::string> kNone;
  for (const auto& p : paths) {
    const auto e = expected.folders.find(p);
    const auto a = actual.folders.find(p);
    const auto& want = e == expected.folders.end() ? kNone : e->second;
    const auto& got = a == actual.folders.end() ? kNone : a->second;
    if (want == got) continue;
    note(fmt::format("folder \"{}\": {} messages written, {} read", p, want.size(), got.size()));
    std::vector<std::string> missing, extra;
    // Equal keys are matched one for one: {A, A, B} written and {A, B} read leaves one A missing.
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    // At most three examples per direction, so that one bad folder does not use up the whole
    // limit.
    for (std::size_t i = 0; i < missing.size() && i < 3; ++i) note("  not read: " + missing[i]);
    for (std::size_t i = 0; i < extra.size() && i < 3; ++i) note("  read but not written: " + extra[i]);
  }
  return lines;
}

// Replaces the encoded words one after another and copies the text around them. The charset name
// is matched but not applied: the decoded bytes come out in the word's own charset.
std::string decode_header_words(std::string_view text) {
  static const std::regex kWord(R"(=\?([^?]+)\?([BbQq])\?([^?]*)\?=)");
  // Collects six bits per character and emits a byte whenever eight are there; '=' and other
  // characters outside the alphabet are skipped. For "SGk=" the values 18 and 6 give 'H' with four
  // bits left over, and 36 completes 'i'. Old bits shifted out of the top of acc have been written
  // already.
  auto base64 = [](std::string_view s) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : s) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    return out;
  };
  auto quoted_printable = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // In the Q encoding '_' means a space and "=C3" a byte in hex. An '=' without two characters
      // after it is kept as it stands.
      if (s[i] == '_') out.push_back(' ');
      else if (s[i] == '=' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else out.push_back(s[i]);
    }
    return out;
  };
  std::string out;
  std::string rest(text);
  std::smatch m;
  bool after_word = false;
  while (std::regex_search(rest, m, kWord)) {
    std::string between = m.prefix().str();
    // White space between two encoded words is not part of the text.
    if (!(after_word && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    const std::string payload = m[3].str();
    out += (m[2].str() == "B" || m[2].str() == "b") ? base64(payload) : quoted_printable(payload);
    after_word = true;
    // The match refers into `rest`, so prefix and payload were copied out before this assignment
    // makes it invalid.
    rest = m.suffix().str();
  }
  return out + rest;
}

}  // namespace velmor::bench
