// The boundary between the PST reader and the page state for what does not read: a folder, message or
// attachment that fails, or a body that is there but unreadable, is reported here to the log (the file, the
// node id and the reader's cause) before the page state leaves it out or shows it as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_format/pst/pst.hpp"

namespace velmor::api {

void log_unreadable_folder(const file_format::pst::Pst& pst, file_format::pst::utf8::ndb::NodeId nid,
                           const file_format::pst::PstError& error);
void log_unreadable_message(const file_format::pst::Pst& pst, file_format::pst::utf8::ndb::NodeId nid,
                            const file_format::pst::PstError& error);
void log_unreadable_attachment(const file_format::pst::Pst& pst, file_format::pst::utf8::ndb::NodeId message_nid,
                               std::uint32_t attachment_id, const file_format::pst::PstError& error);
// An attachment that reads but gives no file to copy when the user opens it; `why` says what it holds.
void log_attachment_not_copied(const file_format::pst::Pst& pst, file_format::pst::utf8::ndb::NodeId message_nid,
                               std::uint32_t attachment_id, std::string_view why);

// The body's text, or absent; an unreadable body (`body` names it: "plain text body", "preview", ...) is
// logged (at debug level when it is only not text of its encoding) and given as absent.
std::optional<std::string> body_or_log(const file_format::pst::Pst& pst, file_format::pst::utf8::ndb::NodeId nid,
                                       std::string_view body, file_format::pst::BodyResult result);

}  // namespace velmor::api
