/*
 * Turns the PST reader's errors into nested JSON for the page. The tagged errors share one
 * template, which writes the variant name and hands any payload to the matching to_json overload,
 * so an error carried inside another error appears under its "c". The plain values, I/O errors and
 * block ids, end that nesting.
 */
#include "api/error_json.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>

#include "file_format/pst/tagged_error.hpp"

namespace velmor::api {

namespace {

namespace ltp = file_format::pst::utf8::ltp;
namespace ndb = file_format::pst::utf8::ndb;
namespace pst_mapper = file_format::pst::utf8::pst_mapper;

// E has `kind` (an enum whose values index E::kNames) and `payload` (a std::variant whose first alternative is
// std::monostate); every payload type has a to_json above.
template <class E>
nlohmann::ordered_json tagged_error_to_json(const E& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["t"] = file_format::pst::variant_name(error);
  std::visit(
      [&j](const auto& payload) {
        // The test is made at compile time because std::monostate has no to_json here. Ordinary
        // name lookup sees the overloads declared before this template, so a new payload type in
        // another namespace needs its overload declared in the header.
        if constexpr (!std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) j["c"] = to_json(payload);
      },
      error.payload);
  return j;
}

}  // namespace

nlohmann::ordered_json to_json(const util::TSIoError& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = error.kind;
  j["message"] = error.message;
  return j;
}

nlohmann::ordered_json to_json(const ndb::BlockBid& bid) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = bid.value;
  return j;
}

nlohmann::ordered_json to_json(const ndb::NdbError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const ltp::TableContextRowError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const ltp::TableContextMatrixError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const ltp::LtpError& error) { return tagged_error_to_json(error); }

// Has the same keys as the TSIoError form, so the page can read both kinds of I/O error alike.
nlohmann::ordered_json to_json(const pst_mapper::PstMapperIoError& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = error.kind;
  j["message"] = error.message;
  return j;
}

nlohmann::ordered_json to_json(const pst_mapper::PstMapperError& error) { return tagged_error_to_json(error); }
nlohmann::ordered_json to_json(const file_format::pst::PstError& error) { return tagged_error_to_json(error); }

}  // namespace velmor::api
