#include "api/attachment_opening.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/common.hpp"
#include "api/platform.hpp"
#include "api/pst_read_log.hpp"
#include "api/loaded_psts.hpp"
#include "api/place.hpp"
#include "file_format/pst/utf8/messaging/attachment.hpp"
#include "util/vault.hpp"

namespace velmor::api {

namespace {

// The length of the longest prefix of `text` (at most `limit` bytes) that does not split a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string errno_text(int error) { return lossy_utf8(std::strerror(error)); }

}  // namespace

nlohmann::ordered_json to_json(OpenAttachmentError error) {
  switch (error) {
    case OpenAttachmentError::AttachmentNotFound: return tagged("attachmentNotFound");
    case OpenAttachmentError::PstFileIsNotLoaded: return tagged("pstFileIsNotLoaded");
    case OpenAttachmentError::FailedToWriteTmpFile: return tagged("failedToWriteTmpFile");
    case OpenAttachmentError::FailedToOpenTmpFile: return tagged("failedToOpenTmpFile");
  }
  return tagged("attachmentNotFound");
}

std::string safe_attachment_file_name(std::string_view stored_name) {
  // Some writers store the C string's terminator with the name.
  while (!stored_name.empty() && stored_name.back() == '\0') stored_name.remove_suffix(1);
  const auto separator = stored_name.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? stored_name : stored_name.substr(separator + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::string(kFallbackAttachmentName);
  }
  if (name.size() <= kMaxAttachmentNameBytes) return std::string(name);

  std::string_view extension;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) {
    extension = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  std::string out(stem.substr(0, utf8_prefix_length(stem, kMaxAttachmentNameBytes - extension.size())));
  out += extension;
  return out;
}

std::expected<std::filesystem::path, std::string> write_attachment_copy(const std::filesystem::path& folder,
                                                                        std::string_view stored_name,
                                                                        std::span<const std::uint8_t> data) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows up when the file is created
  ::chmod(folder.c_str(), 0700);

  const std::filesystem::path path = folder / (util::Uuid::new_v4().to_string() + "-" + safe_attachment_file_name(stored_name));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));

  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(errno_text(error));
  }
  return path;
}

std::expected<void, OpenAttachmentError> open_attachment(const std::shared_ptr<SharedRootState>& root,
                                                         const util::Uuid& attachment_uuid, Platform& platform) {
  std::string file_name;
  std::vector<std::uint8_t> data;
  {
    // The lock keeps the PST and its uuids from going away while the attachment is read; it is released
    // before anything is written or launched, so no dialog ever waits with it held.
    const auto place = read_place<LoadedPstsPlace>(root);
    const auto address = place->uuid_ledger.attachment_ledger.get_address(attachment_uuid);
    if (!address) return std::unexpected(OpenAttachmentError::AttachmentNotFound);
    const auto pst = place->psts.find(address->pst_uuid);
    if (pst == place->psts.end()) return std::unexpected(OpenAttachmentError::PstFileIsNotLoaded);
    auto attachment = pst->second.read_attachment(address->message_nid, address->attachment_id);
    if (!attachment) {
      log_unreadable_attachment(pst->second, address->message_nid, address->attachment_id, attachment.error());
    }
    if (!attachment) return std::unexpected(OpenAttachmentError::AttachmentNotFound);
    if (attachment->is_embedded_message()) {
      // Its 0x3701 refers to a message object, not to a file's bytes: there is no file to write.
      log_attachment_not_copied(pst->second, address->message_nid, address->attachment_id,
                                "an embedded message is not written out as a file");
      return std::unexpected(OpenAttachmentError::FailedToWriteTmpFile);
    }
    if (!attachment->data) {
      log_attachment_not_copied(pst->second, address->message_nid, address->attachment_id,
                                "the attachment holds no data (0x3701)");
      return std::unexpected(OpenAttachmentError::FailedToWriteTmpFile);
    }
    // The copy is named as the attachment is shown; without any name it takes the fallback name.
    file_name = attachment->name().value_or("");
    data = std::move(*attachment->data);
  }

  auto written = write_attachment_copy(util::Vault::path_buf() / "tmp", file_name, data);
  if (!written) return std::unexpected(OpenAttachmentError::FailedToWriteTmpFile);

  if (platform.open_with_default_application(*written)) return {};
  // A picker closed without a choice is the user's answer, not a failure: nothing is opened, nothing shown.
  if (auto chosen = platform.open_with_chosen_program(*written, file_name); !chosen) {
    std::printf("%s\n", quoted_debug_text(chosen.error()).c_str());
    std::fflush(stdout);
    return std::unexpected(OpenAttachmentError::FailedToOpenTmpFile);
  }
  return {};
}

}  // namespace velmor::api
