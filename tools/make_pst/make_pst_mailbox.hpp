// A synthetic mailbox written as a Unicode PST: a folder tree under the IPM subtree, messages with subjects
// drawn from a Zipf-like vocabulary (a few with non-ASCII words), senders and recipients from a few thousand
// people, delivery times over eleven years, plain and HTML bodies, and attachments of log-normal sizes, some
// of them the same file shared by many messages. Everything follows from the seed: the same options give the
// same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "make_pst/make_pst_writer.hpp"

namespace velmor::bench {

struct MailboxOptions {
  std::uint64_t seed = 1;
  std::uint64_t messages = 1000;
  double attachment_mean_kb = 48;   // mean size of one attachment
  double attachment_share = 0.25;   // share of messages that carry attachments
};

// What the generator wrote about one message; folder paths are given below the IPM subtree ("Inbox/Projects").
struct MessageFacts {
  std::uint32_t nid = 0;
  std::string folder;
  std::string subject;
  std::vector<std::uint64_t> attachment_sizes;  // data bytes, in attachment order
};

struct FolderFacts {
  std::uint32_t nid = 0;
  std::string path;  // "" for the IPM subtree itself
  std::uint64_t messages = 0;
};

struct MailboxSummary {
  std::vector<FolderFacts> folders;
  std::uint64_t messages = 0;
  std::uint64_t attachments = 0;
  std::uint64_t attachment_bytes = 0;
  std::uint64_t file_bytes = 0;
};

// Writes the mailbox to `path`, calling `on_message` once per message as it is written.
MakeResult<MailboxSummary> make_mailbox_pst(const std::filesystem::path& path, const MailboxOptions& options,
                                            const std::function<void(const MessageFacts&)>& on_message = {});

}  // namespace velmor::bench
