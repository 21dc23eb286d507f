// The whole-file walk: every folder from the root folder, every message with its bodies and preview, every
// attachment with its data, through the Pst operations the back end uses.
#include <vector>

#include "file_format/pst/utf8/messaging/attachment.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "fuzz_support.hpp"

using namespace velmor::file_format::pst;
using velmor::file_format::pst::utf8::ndb::NodeId;

namespace {

// The caps bound the work for one input. The walk keeps no record of visited folders, so a folder
// tree that names itself as a child is ended by this limit alone.
constexpr std::size_t kMaxFolders = 256;
constexpr std::size_t kMaxMessages = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pst = velmor::fuzz::open_pst(data, size);
  if (!pst) return 0;
  std::vector<NodeId> folders{NodeId{0x122}};
  std::size_t folders_read = 0;
  std::size_t messages_read = 0;
  // The count rises before the read, so folders that fail to read also use up the budget and at
  // most 256 are popped.
  while (!folders.empty() && folders_read++ < kMaxFolders) {
    const NodeId id = folders.back();
    folders.pop_back();
    auto folder = pst->read_normal_folder(id);
    if (!folder) continue;
    for (const auto& child : folder->child_folder_ids) folders.push_back(child.node_id());
    for (const auto message_id : folder->message_ids) {
      // The message count runs across the whole walk and includes messages that fail to read. The
      // break leaves just this loop: folders still queued are read afterwards, but their messages
      // are no longer opened.
      if (messages_read++ >= kMaxMessages) break;
      auto message = pst->read_normal_message(message_id);
      if (!message) continue;
      (void)pst->get_message_plain_text_body(*message);
      (void)pst->get_message_html_body(*message);
      (void)pst->get_message_preview(*message);
      if (!message->attachment_previews) continue;
      for (const auto& [attachment_id, preview] : *message->attachment_previews)
        (void)pst->read_attachment(*message, attachment_id);
    }
  }
  return 0;
}
