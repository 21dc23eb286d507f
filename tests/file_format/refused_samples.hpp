// The sample files a reader must refuse, each with the header check that refuses it; the header, Pst handle
// and walk tests share this one table. The reasons follow the samples' EXPECTED header facts: the ANSI file's
// byte where the Unicode layout keeps fAMapValid is out of range, and so is the mbox text's; the OST's
// wMagicClient is "SO", not "SM"; the last file's dwCRCPartial does not match.
#pragma once

#include <string>
#include <vector>

#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::test {

struct RefusedSample {
  std::string file;
  file_format::pst::utf8::ndb::NdbError::Kind header_error;
  std::string header_error_name;  // the kind's name in the error's JSON ("t")
};

inline const std::vector<RefusedSample>& refused_samples() {
  using K = file_format::pst::utf8::ndb::NdbError::Kind;
  static const std::vector<RefusedSample> samples = {
      {"pstsdk-sample2-ansi.pst", K::HeaderBadFAMapValid, "headerBadFAMapValid"},
      {"aspose-mbox-not-pst.pst", K::HeaderBadFAMapValid, "headerBadFAMapValid"},
      {"pstextractor-test-4k.ost", K::HeaderBadWMagicClient, "headerBadWMagicClient"},
      {"aspose-bad-header-crc.pst", K::HeaderBadDwCrcPartial, "headerBadDwCrcPartial"},
  };
  return samples;
}

}  // namespace velmor::test
