/*
 * Turns read failures into structured log events under one target, each with the file's path and
 * the node id in hex, so that events about the same node can be matched. The log functions return
 * nothing, so what happens to the item afterwards is up to the caller. The body function also
 * passes data on: text that reads goes through unlogged, and an error is logged and becomes an
 * empty optional.
 */
#include "api/pst_read_log.hpp"

#include <cstdio>

#include "util/logging.hpp"

namespace velmor::api {

namespace {

constexpr std::string_view kTarget = "velmor::api::pst_read";

using file_format::pst::Pst;
using file_format::pst::PstError;
using file_format::pst::utf8::ndb::NodeId;

std::string hex(std::uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 hold any 64-bit
  // value; 33 gives "0x21".
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string cause_of(const PstError& error) {
  // An error without a cause gives empty text, so the event still carries its "cause" field.
  return error.cause ? file_format::pst::utf8::messaging::describe(*error.cause) : std::string();
}

}  // namespace

void log_unreadable_folder(const Pst& pst, NodeId nid, const PstError& error) {
  // The kind's numeric value is the index into kNames, so that table must keep the order of the
  // enumerators.
  VELMOR_LOG_EVENT(util::LogLevel::Warn, kTarget, "a folder does not read",
                   {{"file", pst.path().string()},
                    {"nid", hex(nid.value)},
                    {"error", PstError::kNames[static_cast<std::size_t>(error.kind)]},
                    {"cause", cause_of(error)}});
}

void log_unreadable_message(const Pst& pst, NodeId nid, const PstError& error) {
  VELMOR_LOG_EVENT(util::LogLevel::Warn, kTarget, "a message does not read and is left out",
                   {{"file", pst.path().string()},
                    {"nid", hex(nid.value)},
                    {"error", PstError::kNames[static_cast<std::size_t>(error.kind)]},
                    {"cause", cause_of(error)}});
}

void log_unreadable_attachment(const Pst& pst, NodeId message_nid, std::uint32_t attachment_id, const PstError& error) {
  // "nid" is the message's node, not the attachment's; the attachment id has its own field.
  VELMOR_LOG_EVENT(util::LogLevel::Warn, kTarget, "an attachment does not read",
                   {{"file", pst.path().string()},
                    {"nid", hex(message_nid.value)},
                    {"attachment", hex(attachment_id)},
                    {"error", PstError::kNames[static_cast<std::size_t>(error.kind)]},
                    {"cause", cause_of(error)}});
}

void log_attachment_not_copied(const Pst& pst, NodeId message_nid, std::uint32_t attachment_id, std::string_view why) {
  // Info, not Warn: no read error is involved, so a reason takes the place of error and cause.
  VELMOR_LOG_EVENT(util::LogLevel::Info, kTarget, "an attachment is not opened",
                   {{"file", pst.path().string()},
                    {"nid", hex(message_nid.value)},
                    {"attachment", hex(attachment_id)},
                    {"reason", std::string(why)}});
}

std::optional<std::string> body_or_log(const Pst& pst, NodeId nid, std::string_view body,
                                       file_format::pst::BodyResult result) {
  // The result is a by-value parameter, so its content can be moved out instead of copied.
  if (result) return std::move(*result);
  // An HTML body in a Windows code page is common in real mail and the plain text body stands in for it;
  // it is noted at debug level. A body whose bytes do not read is a damaged file: a warning.
  const auto level = result.error().kind == file_format::pst::utf8::messaging::MessagingError::Kind::BodyNotDecodable
                         ? util::LogLevel::Debug
                         : util::LogLevel::Warn;
  VELMOR_LOG_EVENT(level, kTarget, "a message body does not read and is shown as absent",
                   {{"file", pst.path().string()},
                    {"nid", hex(nid.value)},
                    {"body", body},
                    {"cause", file_format::pst::utf8::messaging::describe(result.error())}});
  // The error stops here: the caller gets no cause, only the event above carries it.
  return std::nullopt;
}

}  // namespace velmor::api
