#include "api/page_state_text.hpp"

#include <atomic>
#include <stdexcept>

namespace velmor::api {

namespace {

using Json = nlohmann::ordered_json;

void append_dump(const Json& value, std::string& out) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes `value` as Json::dump(-1) writes it: no spaces, keys in their stored order.
void write_value(const Json& value, const std::vector<PageStatePiece>& pieces, PageStateText& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.text += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.text += ',';
        first = false;
        append_dump(Json(key), out.text);
        out.text += ':';
        write_value(member, pieces, out);
      }
      out.text += '}';
      return;
    }
    case Json::value_t::array: {
      out.text += '[';
      bool first = true;
      for (const auto& member : value) {
        if (!first) out.text += ',';
        first = false;
        write_value(member, pieces, out);
      }
      out.text += ']';
      return;
    }
    case Json::value_t::binary: {
      const auto& binary = value.get_binary();
      if (!binary.has_subtype() || binary.subtype() >= pieces.size())
        throw std::out_of_range("a page-state placeholder names no piece");
      const PageStatePiece& piece = pieces[binary.subtype()];
      const std::size_t begin = out.text.size();
      out.text += *piece.text;
      out.spans.push_back({begin, out.text.size(), piece.key});
      return;
    }
    default: append_dump(value, out.text); return;
  }
}

}  // namespace

std::uint64_t page_state_piece_key() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Json PageStatePieces::placeholder(PageStatePiece piece) {
  pieces_.push_back(std::move(piece));
  return Json::binary({}, pieces_.size() - 1);
}

PageStateText dump_page_state(const Json& state, const PageStatePieces& pieces) {
  PageStateText out;
  std::size_t reserve = 4096;
  for (const auto& piece : pieces.pieces()) reserve += piece.text->size();
  out.text.reserve(reserve);
  write_value(state, pieces.pieces(), out);
  return out;
}

}  // namespace velmor::api
