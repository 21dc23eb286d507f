/*
 * Checks how a uuid is read from text, written back and minted. Several spellings of one uuid must
 * parse and come out in a single form, malformed text must give no value, and a minted uuid must
 * survive being written and read again.
 */
#include "util/uuid.hpp"

#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace velmor::util {
namespace {

// The parsed values are compared through to_string, so this has to be the exact output form:
// lowercase digits in groups of 8-4-4-4-12.
constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsTheFourStandardFormsInEitherCaseAndWritesLowerHyphenated) {
  for (const char* text : {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "67E5504410B1426F9247BB680E5FE0C8", "{67E55044-10B1-426F-9247-BB680E5FE0C8}"}) {
    auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid.has_value()) << text << ": " << uuid.error();
    EXPECT_EQ(uuid->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RejectsMalformedText) {
  for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c",      // one digit short
                           "67e55044-10b1-426f-9247-bb680e5fe0c8a",        // one too many
                           "67e5504410b1-426f-9247-bb680e5fe0c8-",         // hyphens misplaced
                           "67e55044-10b1-426f-9247-bb680e5fe0cg",         // not hex
                           "(67e55044-10b1-426f-9247-bb680e5fe0c8)",       // wrong brackets
                           "urn:uid:67e55044-10b1-426f-9247-bb680e5fe0c8a",  // wrong prefix
                           "67e55044+10b1+426f+9247+bb680e5fe0c8"}) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(Uuid, MintsDistinctVersion4Uuids) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    // The mask keeps the top two bits, which must be 10, so the byte lies between 0x80 and 0xBF.
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);  // RFC 4122 variant
    // insert reports false for a value already in the set, so one repeat among the thousand fails.
    EXPECT_TRUE(seen.insert(u).second);
    EXPECT_EQ(Uuid::parse(u.to_string()), u);
  }
}

}  // namespace
}  // namespace velmor::util
