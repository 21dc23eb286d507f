// The page's JSON of the PST reader's error values. An error is {"t":"<variant>","c":<payload>}, with no "c"
// for a variant without payload; an operating-system I/O error is {"kind":...,"message":...}; a block id is
// {"id":n}. The reader itself keeps only the variant names (file_format/pst/tagged_error.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include "file_format/pst/pst_error.hpp"
#include "file_format/pst/utf8/ltp/ltp_error.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"
#include "util/ts_io_error.hpp"

namespace velmor::api {

nlohmann::ordered_json to_json(const util::TSIoError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::ndb::BlockBid& bid);
nlohmann::ordered_json to_json(const file_format::pst::utf8::ndb::NdbError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::ltp::TableContextRowError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::ltp::TableContextMatrixError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::ltp::LtpError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::pst_mapper::PstMapperIoError& error);
nlohmann::ordered_json to_json(const file_format::pst::utf8::pst_mapper::PstMapperError& error);
nlohmann::ordered_json to_json(const file_format::pst::PstError& error);

}  // namespace velmor::api
