/*
 * Gives this layer's three error types their JSON form through one shared helper, with the ndb and
 * util overloads brought into the same namespace.
 */
#include "file_format/pst/utf8/ltp/ltp_error.hpp"

namespace velmor::file_format::pst::utf8::ltp {

using ndb::to_json;
using util::to_json;

nlohmann::ordered_json to_json(const TableContextRowError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const TableContextMatrixError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const LtpError& error) { return tagged_error_to_json(error); }

}  // namespace velmor::file_format::pst::utf8::ltp
