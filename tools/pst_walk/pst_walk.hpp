// A whole-file walk over one PST through the reader's public operations: every folder from the root
// folder, every message with its bodies, every attachment with its data. Its JSON uses the key names of
// the independently read sample facts (shared/pst-samples/EXPECTED) wherever the same fact is meant, so
// that the two can be compared field by field. Used by the bench program pst_walk and by the sample tests.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

namespace velmor::bench {

// Seconds spent in each phase of one walk.
struct WalkTimings {
  double open = 0;
  double folders = 0;
  double messages = 0;
  double bodies = 0;
  double attachments = 0;
};

// {"file", "opens", "open_error", "folders", "messages", "errors"}: folders depth first from the root
// folder, children and messages in ascending node id order; a folder, message or attachment that fails to
// read goes into "errors" and the walk goes on. Never throws for a damaged file.
nlohmann::ordered_json walk_pst(const std::filesystem::path& path, WalkTimings* timings = nullptr);

// The same document as text on `out` (walk_pst(path).dump(), byte for byte), written a record at a time:
// each folder's path is kept once, in its record, and written out for every folder and message below it,
// so that a hierarchy N folders deep costs N records in memory rather than N * N / 2 names. No newline.
void write_walk(const std::filesystem::path& path, std::ostream& out, WalkTimings* timings = nullptr);

// RFC 3339 in UTC with a "Z" and only the fraction digits needed (none for whole seconds).
std::string rfc3339_utc(const file_format::pst::utf8::messaging::NaiveDateTime& time);

}  // namespace velmor::bench
