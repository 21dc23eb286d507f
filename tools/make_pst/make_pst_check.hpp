// Reading a generated PST back: with pffexport (pff-tools), readpst (pst-utils) or the project's own reader,
// reduced to what the generator wrote about each message (folder, subject, attachment sizes), so that the
// readers can be compared with the manifest and with each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "make_pst/make_pst_mailbox.hpp"

namespace velmor::bench {

struct ReadFacts {
  // Folder path below the IPM subtree ("Inbox/Projects") → one key per message, sorted.
  std::map<std::string, std::vector<std::string>> folders;
  std::size_t attachments = 0;

  void add(const std::string& folder, std::string_view subject, std::vector<std::uint64_t> attachment_sizes);
  void sort();
  std::size_t message_count() const;
  std::size_t attachment_count() const { return attachments; }
};

// One manifest line: {"nid":..,"folder":"..","subject":"..","attachments":[sizes]}.
std::string manifest_line(const MessageFacts& message);
MakeResult<ReadFacts> facts_from_manifest(const std::filesystem::path& manifest);
ReadFacts facts_from_messages(const std::vector<MessageFacts>& messages);

// reader: "pffexport", "readpst" or "velmor". The external readers write their export under `work`, which
// is removed again afterwards.
MakeResult<ReadFacts> read_facts(std::string_view reader, const std::filesystem::path& pst,
                                 const std::filesystem::path& work);

// Lines naming the differences (folders missing or extra, counts, messages only on one side); empty when
// both hold the same.
std::vector<std::string> compare_facts(const ReadFacts& expected, const ReadFacts& actual, std::size_t limit = 20);

// "=?utf-8?B?...?=" and "=?utf-8?Q?...?=" words of a mail header decoded; other text kept.
std::string decode_header_words(std::string_view text);

}  // namespace velmor::bench
