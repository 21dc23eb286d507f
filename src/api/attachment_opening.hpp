// Opening an attachment of the open message: its bytes are copied into a new file in the vault's "tmp"
// folder, named <new uuid>-<file name>, which the desktop then opens with its default application, or with a
// program the user picks when that fails. Copies are never removed.
//
// The stored file name is the PST's text, not ours: only its last component is used, and a name that could
// still steer the write (empty, ".", "..", holding a NUL, too long) is replaced. The copy is created
// exclusively, without following links, readable and writable by the user only, and never executable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/uuid.hpp"

namespace velmor::api {

struct SharedRootState;  // api/root.hpp
class Platform;          // api/platform.hpp

enum class OpenAttachmentError : std::uint8_t {
  AttachmentNotFound,   // no address for the uuid, or the attachment does not read
  PstFileIsNotLoaded,   // its PST is no longer loaded
  FailedToWriteTmpFile, // no copy was written: the folder or file could not be made or written, or the
                        // attachment has no file bytes (an embedded message, or no data); the log says which
  FailedToOpenTmpFile,  // neither the default application nor a chosen program opened the copy
};

// {"t": "attachmentNotFound"} ...
nlohmann::ordered_json to_json(OpenAttachmentError error);

// The longest file name part kept after the uuid and "-", in bytes (a file name holds at most 255).
inline constexpr std::size_t kMaxAttachmentNameBytes = 200;
// The name used when the stored one cannot be used.
inline constexpr std::string_view kFallbackAttachmentName = "attachment";

// The stored name, without trailing NULs (a stored terminator), reduced to what follows its last "/" or
// "\". Empty, ".", "..", or holding a NUL: the
// fallback name. Longer than kMaxAttachmentNameBytes: cut at a character boundary, its extension (up to 16
// bytes) kept.
std::string safe_attachment_file_name(std::string_view stored_name);

// Writes `data` to a new file `folder`/<uuid>-<safe name>, created with O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0600. The folder is created if missing (0700). A partly written file is removed. The error is errno's text.
std::expected<std::filesystem::path, std::string> write_attachment_copy(const std::filesystem::path& folder,
                                                                        std::string_view stored_name,
                                                                        std::span<const std::uint8_t> data);

// Looks the attachment up and reads it under the root's read lock, releases the lock, then writes the copy
// into <vault>/tmp and opens it through the platform. No lock is held while a program or a dialog runs.
std::expected<void, OpenAttachmentError> open_attachment(const std::shared_ptr<SharedRootState>& root,
                                                         const util::Uuid& attachment_uuid, Platform& platform);

}  // namespace velmor::api
