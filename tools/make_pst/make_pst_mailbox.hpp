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

// The folder tree: the mailbox's own (Inbox, Sent Items, Archive, ... with `messages` spread over them), or
// one of two extreme shapes below the IPM subtree, `shape_folders` folders of one message each (`messages`
// is then not used): a chain, each folder nested in the one before, or siblings side by side.
enum class FolderShape : std::uint8_t { Mailbox, Chain, Siblings };

struct MailboxOptions {
  std::uint64_t seed = 1;
  std::uint64_t messages = 1000;
  FolderShape shape = FolderShape::Mailbox;
  std::uint64_t shape_folders = 0;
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
  std::string name;
  std::size_t parent = 0;  // index in MailboxSummary::folders; the root folder (index 0) is its own parent
  std::uint64_t messages = 0;
};

struct MailboxSummary {
  std::vector<FolderFacts> folders;  // the root folder first, every parent before its children
  std::uint64_t messages = 0;
  std::uint64_t attachments = 0;
  std::uint64_t attachment_bytes = 0;
  std::uint64_t file_bytes = 0;
};

// Writes the mailbox to `path`, calling `on_message` once per message as it is written. The messages' folder
// paths are made only for `on_message`: on a chain of N folders they hold about N * N / 2 names in all.
MakeResult<MailboxSummary> make_mailbox_pst(const std::filesystem::path& path, const MailboxOptions& options,
                                            const std::function<void(const MessageFacts&)>& on_message = {});

}  // namespace velmor::bench
