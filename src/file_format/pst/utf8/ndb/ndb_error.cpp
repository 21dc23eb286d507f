/*
 * Hands the error to tagged_error_to_json and returns its ordered JSON object.
 */
#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

nlohmann::ordered_json to_json(const NdbError& error) { return tagged_error_to_json(error); }

}  // namespace velmor::file_format::pst::utf8::ndb
