/*
 * Turns a PstError into ordered JSON by passing it whole to tagged_error_to_json.
 */
#include "file_format/pst/pst_error.hpp"

namespace velmor::file_format::pst {

using utf8::ndb::to_json;
using utf8::pst_mapper::to_json;

nlohmann::ordered_json to_json(const PstError& error) { return tagged_error_to_json(error); }

}  // namespace velmor::file_format::pst
