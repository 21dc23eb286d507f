// The JSON form of the PST layers' error values, as the page receives them.
#include <gtest/gtest.h>

#include <cerrno>

#include "api/error_json.hpp"

namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;
using velmor::api::to_json;
using velmor::util::TSIoError;

// Each error value becomes an object whose "t" is its kind with the first letter in lower case and
// whose "c", present only when the error carries something, holds the payload or the nested error
// in the same form. NdbError::dangling_block_id with block 4100 thus gives
// {"t":"danglingBlockId","c":{"id":4100}}, while a bare UnknownPageType gives "t" alone.
TEST(ErrorJson, CompactTaggedFormsIncludingNestedVariants) {
  const TSIoError eof = TSIoError::unexpected_eof();
  // An I/O error is the innermost value and breaks the pattern: it has "kind" and "message"
  // instead of "t" and "c", and its kind keeps its capital. The text is spliced into the longer
  // expectations below, bringing its own closing brace.
  const std::string eof_json = R"({"kind":"UnexpectedEof","message":"failed to fill whole buffer"})";

  // The deepest chain of the table: wrapped in an LtpError, this gives tableContextMatrix, then
  // failedToReadCell, then failedToCbDataBytes, then the I/O error, so its expectation ends in
  // three braces after eof_json.
  ltp::TableContextMatrixError matrix;
  matrix.kind = ltp::TableContextMatrixError::Kind::FailedToReadCell;
  matrix.payload = ltp::TableContextRowError::io(ltp::TableContextRowError::Kind::FailedToCbDataBytes, eof);
  // The payload stays unset here, so the matrix error must come out with no "c" of its own,
  // although it is itself the "c" of the LtpError around it.
  ltp::TableContextMatrixError dangling_row;
  dangling_row.kind = ltp::TableContextMatrixError::Kind::DanglingRowId;

  // The ENOSPC case takes its message from the same from_errno call, so it pins the kind and the
  // nesting but not the wording, which is pasted in without JSON escaping.
  const std::pair<nlohmann::ordered_json, std::string> cases[] = {
      {to_json(ndb::NdbError(ndb::NdbError::Kind::UnknownPageType)), R"({"t":"unknownPageType"})"},
      {to_json(ndb::NdbError::dangling_block_id(ndb::BlockBid{4100})),
       R"({"t":"danglingBlockId","c":{"id":4100}})"},
      {to_json(ndb::NdbError::io(eof)), R"({"t":"io","c":)" + eof_json + "}"},
      {to_json(ndb::NdbError(ndb::NdbError::Kind::BCryptMethodNotImplementedYet)),
       R"({"t":"bCryptMethodNotImplementedYet"})"},
      {to_json(ltp::LtpError(ltp::LtpError::Kind::TableContextColumnDescriptionNotFound)),
       R"({"t":"tableContextColumnDescriptionNotFound"})"},
      {to_json(ltp::LtpError(ndb::NdbError(ndb::NdbError::Kind::UnknownBlock))),
       R"({"t":"ndb","c":{"t":"unknownBlock"}})"},
      {to_json(ltp::LtpError::io(eof)), R"({"t":"io","c":)" + eof_json + "}"},
      {to_json(ltp::LtpError(matrix)),
       R"({"t":"tableContextMatrix","c":{"t":"failedToReadCell","c":{"t":"failedToCbDataBytes","c":)" + eof_json +
           "}}}"},
      {to_json(ltp::LtpError(dangling_row)), R"({"t":"tableContextMatrix","c":{"t":"danglingRowId"}})"},
      {to_json(PstError(PstError::Kind::FileNotFound)), R"({"t":"fileNotFound"})"},
      {to_json(PstError(PstError::Kind::TooManyOpenFiles)), R"({"t":"tooManyOpenFiles"})"},
      {to_json(PstError(PstError::Kind::FailedToReadHeader, ndb::NdbError::Kind::HeaderBadWVer)),
       R"({"t":"failedToReadHeader","c":{"t":"headerBadWVer"}})"},
      {to_json(PstError(PstError::Kind::FailedToReadNodeBTree, ndb::NdbError::io(eof))),
       R"({"t":"failedToReadNodeBTree","c":{"t":"io","c":)" + eof_json + "}}"},
      {to_json(PstError(PstError::Kind::FailedToReadBlockBTree, ndb::NdbError::Kind::PageTrailerTypeMismatch)),
       R"({"t":"failedToReadBlockBTree","c":{"t":"pageTrailerTypeMismatch"}})"},
      {to_json(PstError(PstError::Kind::FailedToReadMessage)), R"({"t":"failedToReadMessage"})"},
      {to_json(pst_mapper::PstMapperError::io(TSIoError::from_errno(ENOSPC))),
       R"({"t":"io","c":{"kind":"StorageFull","message":")" + TSIoError::from_errno(ENOSPC).message + R"("}})"},
      {to_json(PstError::failed_to_map_pst(pst_mapper::PstMapperError(ltp::LtpError(
           ltp::LtpError::Kind::ItemTooLargeForHeap)))),
       R"({"t":"failedToMapPst","c":{"t":"ltpError","c":{"t":"itemTooLargeForHeap"}}})"},
      {to_json(PstError::failed_to_map_pst(pst_mapper::PstMapperError::Kind::BlockPayloadIsTooBig)),
       R"({"t":"failedToMapPst","c":{"t":"blockPayloadIsTooBig"}})"},
      {to_json(PstError::failed_to_map_pst(pst_mapper::PstMapperError::Kind::SubnodeTreeTooDeep)),
       R"({"t":"failedToMapPst","c":{"t":"subnodeTreeTooDeep"}})"},
      {to_json(PstError::failed_to_map_pst(pst_mapper::PstMapperError::Kind::SubnodeTreeLoops)),
       R"({"t":"failedToMapPst","c":{"t":"subnodeTreeLoops"}})"},
      {to_json(PstError::failed_to_map_pst(pst_mapper::PstMapperError::Kind::CopyBudgetExceeded)),
       R"({"t":"failedToMapPst","c":{"t":"copyBudgetExceeded"}})"},
  };
  // The comparison is on text, not on parsed values: ordered_json keeps insertion order and dump()
  // without arguments adds no spaces, so "t" coming after "c" would fail too.
  for (const auto& [json, expected] : cases) EXPECT_EQ(json.dump(), expected);
}

TEST(ErrorJson, ErrnoKinds) {
  // Several codes may share a kind, as EACCES and EPERM do; EOWNERDEAD stands for a code without a
  // kind of its own.
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "NotFound"},        {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},
      {EISDIR, "IsADirectory"},    {ENOSPC, "StorageFull"},      {EINTR, "Interrupted"},
      {EEXIST, "AlreadyExists"},   {EINVAL, "InvalidInput"},     {ENAMETOOLONG, "InvalidFilename"},
      {EXDEV, "CrossesDevices"},   {ENOMEM, "OutOfMemory"},      {EOWNERDEAD, "Uncategorized"},
  };
  // The errno number is streamed out on failure, since the kind alone would not tell EACCES from
  // EPERM.
  for (const auto& [e, kind] : cases) EXPECT_EQ(TSIoError::from_errno(e).kind, kind) << e;
}

}  // namespace
