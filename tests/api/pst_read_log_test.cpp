// What does not read from a source PST reaches the log with its file, node id and cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/pst_read_log.hpp"
#include "captured_log.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "samples.hpp"
#include "util/logging.hpp"

namespace velmor::api {
namespace {

using file_format::pst::Pst;
using file_format::pst::utf8::messaging::MessagingError;
using file_format::pst::utf8::ndb::NodeId;

TEST(PstReadLog, AMessageThatDoesNotReadIsLoggedWithItsNodeIdAndCause) {
  const auto pst = Pst::open(test::sample_path("pstsdk-sample1.pst")).value();
  const NodeId contents_table{0x808E};  // a table context, no message: its heap holds no property B-tree
  const auto message = pst.read_normal_message(contents_table);
  ASSERT_FALSE(message.has_value());
  const auto log = test::log_of("warn", [&] { log_unreadable_message(pst, contents_table, message.error()); });
  for (const std::string& expected : {std::string("a message does not read"), std::string("nid=\"0x808E\""),
                                      std::string("error=\"failedToReadMessage\""), std::string("cause=\"ltp: "),
                                      "file=\"" + pst.path().string() + "\""}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
  }
}

TEST(PstReadLog, UnreadableBodiesAreAbsentAndDamagedOnesWarn) {
  const auto pst = Pst::open(test::sample_path("pstsdk-sample1.pst")).value();
  const NodeId nid{0x200024};
  std::optional<std::string> damaged = "x", undecodable = "x", present;
  const auto log = test::log_of("warn", [&] {
    damaged = body_or_log(pst, nid, "plain text body",
                          std::unexpected(MessagingError(file_format::pst::utf8::ndb::NdbError::Kind::UnknownBlock)));
    undecodable = body_or_log(pst, nid, "HTML body", std::unexpected(MessagingError::Kind::BodyNotDecodable));
    present = body_or_log(pst, nid, "preview", std::optional<std::string>("text..."));
  });
  EXPECT_EQ(damaged, std::nullopt);
  EXPECT_EQ(undecodable, std::nullopt);
  EXPECT_EQ(present, "text...");
  EXPECT_NE(log.find("body=\"plain text body\" cause=\"ndb: unknownBlock\""), std::string::npos) << log;
  EXPECT_EQ(log.find("HTML body"), std::string::npos) << "a code-page HTML body is noted at debug level only";
}

}  // namespace
}  // namespace velmor::api
