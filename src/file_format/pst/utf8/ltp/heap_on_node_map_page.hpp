// HNPAGEMAP: the page map at the end of a heap-on-node block (cAlloc, cFree, rgibAlloc).
#pragma once

#include <cstdint>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ltp/ltp_error.hpp"
#include "file_format/pst/writing_head.hpp"

namespace velmor::file_format::pst::utf8::ltp {

struct HeapOnNodePageMap {
  // rgibAlloc: the start offset of each item, then the end offset of the last one.
  std::vector<std::uint16_t> offsets;

  // cAlloc, cFree (dropped), then cAlloc + 1 offsets (counted in 16 bits: cAlloc 0xFFFF reads none).
  static LtpResult<HeapOnNodePageMap> read(ReadingHead& reader);
  // cAlloc = offsets - 1, cFree = the number of empty items, then the offsets.
  void write(WritingHead& writer) const;
  bool operator==(const HeapOnNodePageMap&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
