/*
 * Turns the writer's errors into JSON: an I/O error becomes an object with kind before message,
 * and PstMapperError goes through the shared tagged-error helper.
 */
#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

using ltp::to_json;
using ndb::to_json;

nlohmann::ordered_json to_json(const PstMapperIoError& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = error.kind;
  j["message"] = error.message;
  return j;
}

nlohmann::ordered_json to_json(const PstMapperError& error) { return tagged_error_to_json(error); }

}  // namespace velmor::file_format::pst::utf8::pst_mapper
