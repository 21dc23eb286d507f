// The error values of the lists, tables and properties layer, with the two row errors of table contexts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <variant>

#include "file_format/pst/tagged_error.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ltp {

using ndb::NdbError;
using util::TSIoError;

// Raised while rows of a table context are cut out of its row matrix.
struct TableContextRowError {
  enum class Kind : std::uint8_t { FailedToReadRow, FailedToReadRowId, FailedToSeekFromStartInTheRow, FailedToCbDataBytes };
  // Names stand in the order of Kind, so a new kind needs its name at the same position. A missing
  // name would compile and leave an empty string.
  static constexpr std::array<std::string_view, 4> kNames = {
      "failedToReadRow", "failedToReadRowId", "failedToSeekFromStartInTheRow", "failedToCbDataBytes"};
  Kind kind = Kind::FailedToReadRow;
  // The monostate alternative stands for an error without a cause attached.
  std::variant<std::monostate, TSIoError, NdbError> payload;

  // The caller picks the kind, because an I/O error can occur at more than one step of cutting out
  // a row.
  static TableContextRowError io(Kind k, TSIoError e) { return {k, std::move(e)}; }
  bool operator==(const TableContextRowError&) const = default;
};

struct TableContextMatrixError {
  enum class Kind : std::uint8_t { FailedToReadTableContextRow, DanglingRowId, FailedToReadCell };
  static constexpr std::array<std::string_view, 3> kNames = {"failedToReadTableContextRow", "danglingRowId",
                                                             "failedToReadCell"};
  Kind kind = Kind::FailedToReadTableContextRow;
  // A row error is nested whole, so its own kind and cause stay available.
  std::variant<std::monostate, TableContextRowError> payload;
  bool operator==(const TableContextMatrixError&) const = default;
};

struct LtpError {
  // The last four kinds wrap another error, and the others stand alone.
  enum class Kind : std::uint8_t {
    InvalidHeapIdType,
    InvalidHeapIdIndex,
    InvalidHeapOnNode,
    ItemNotFoundOnHeap,
    InvalidBTreeOnHeapHeader,
    ItemNotFoundOnBTreeOnHeap,
    DataBlockIdIsZero,
    InvalidTableContextInfo,
    ItemTooLargeForHeap,
    DanglingSubnodeId,
    HidUserRootIsNone,
    HidRowIndexIsNone,
    HnidRowsIsNone,
    TableContextColumnDescriptionNotFound,
    Ndb,                 // payload: NdbError
    Io,                  // payload: TSIoError
    TableContextRow,     // payload: TableContextRowError
    TableContextMatrix,  // payload: TableContextMatrixError
  };
  // In the order of Kind as well: DanglingSubnodeId has value 9, and its name is at index 9.
  static constexpr std::array<std::string_view, 18> kNames = {
      "invalidHeapIdType",        "invalidHeapIdIndex",        "invalidHeapOnNode",
      "itemNotFoundOnHeap",       "invalidBTreeOnHeapHeader",  "itemNotFoundOnBTreeOnHeap",
      "dataBlockIdIsZero",        "invalidTableContextInfo",   "itemTooLargeForHeap",
      "danglingSubnodeId",        "hidUserRootIsNone",         "hidRowIndexIsNone",
      "hnidRowsIsNone",           "tableContextColumnDescriptionNotFound",
      "ndb",                      "io",                        "tableContextRow",
      "tableContextMatrix",
  };
  Kind kind = Kind::InvalidHeapIdType;
  std::variant<std::monostate, NdbError, TSIoError, TableContextRowError, TableContextMatrixError> payload;

  // A default LtpError is a real error, InvalidHeapIdType without payload, and not a "no error"
  // value.
  LtpError() = default;
  // Lets code return std::unexpected(LtpError::Kind::InvalidHeapOnNode) directly. A wrapping kind
  // such as Ndb made this way has no payload.
  LtpError(Kind k) : kind(k) {}  // NOLINT: a unit variant converts implicitly
  // Sets kind and payload together so that they cannot disagree.
  LtpError(NdbError e) : kind(Kind::Ndb), payload(std::move(e)) {}  // NOLINT: lower layer wraps implicitly
  LtpError(TableContextMatrixError e) : kind(Kind::TableContextMatrix), payload(std::move(e)) {}  // NOLINT
  // I/O errors have no implicit conversion; they come in through this function, which ltp_io
  // calls.
  static LtpError io(TSIoError e) {
    LtpError r(Kind::Io);
    r.payload = std::move(e);
    return r;
  }
  bool operator==(const LtpError&) const = default;
};

// The usual return type of this layer: a value or an LtpError.
template <class T>
using LtpResult = std::expected<T, LtpError>;

// Maps a reading head's result into this layer (`io` carrying the I/O error).
template <class T>
LtpResult<T> ltp_io(IoResult<T>&& result) {
  // The result is taken as an rvalue, so error and value are moved out rather than copied.
  if (!result) return std::unexpected(LtpError::io(std::move(result.error())));
  // A void result has no value to move, and the other branch would not compile for it; `return {}`
  // then means success.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}


}  // namespace velmor::file_format::pst::utf8::ltp
