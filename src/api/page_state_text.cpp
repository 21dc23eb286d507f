/*
 * Serialises a page state to compact JSON, copying parts written earlier straight into the text.
 * PageStatePieces::placeholder stores such a part and returns a binary value whose subtype is its
 * index; a recursive walk over the state appends the part's text where it meets that value. A
 * state therefore has to be dumped with the same PageStatePieces that made its placeholders. For a
 * holder, the walk also tracks its path and writes null for parts already held.
 */
#include "api/page_state_text.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace velmor::api {

namespace {

using Json = nlohmann::ordered_json;

// The replace handler turns bytes that are not UTF-8 into U+FFFD; the library's default handler
// would throw.
void append_dump(const Json& value, std::string& out) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Where the pieces go for a reader that holds some of them (dump_page_state_for_holder); none for the plain dump.
struct HolderView {
  const std::vector<std::uint64_t>* held = nullptr;
  bool holds(std::uint64_t key) const { return std::ranges::find(*held, key) != held->end(); }
  std::vector<Json> path;   // the keys and indexes from the top to the value being written
  // An array from the start, so that a state without pieces lists [] and not null.
  Json placed = Json::array();  // the "$pieces" list
};

// Writes `value` as Json::dump(-1) writes it: no spaces, keys in their stored order.
void write_value(const Json& value, const std::vector<PageStatePiece>& pieces, PageStateText& out,
                 HolderView* holder) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.text += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.text += ',';
        first = false;
        append_dump(Json(key), out.text);
        out.text += ':';
        // Pushed and popped around the recursion, so that a piece met below sees exactly the keys
        // and indexes that lead to it.
        if (holder) holder->path.emplace_back(key);
        write_value(member, pieces, out, holder);
        if (holder) holder->path.pop_back();
      }
      out.text += '}';
      return;
    }
    case Json::value_t::array: {
      out.text += '[';
      std::size_t index = 0;
      for (const auto& member : value) {
        if (index != 0) out.text += ',';
        if (holder) holder->path.emplace_back(index);
        write_value(member, pieces, out, holder);
        if (holder) holder->path.pop_back();
        ++index;
      }
      out.text += ']';
      return;
    }
    case Json::value_t::binary: {
      const auto& binary = value.get_binary();
      // Checked before indexing: with two pieces, subtypes 0 and 1 pass and 2 throws.
      if (!binary.has_subtype() || binary.subtype() >= pieces.size())
        throw std::out_of_range("a page-state placeholder names no piece");
      const PageStatePiece& piece = pieces[binary.subtype()];
      bool held = false;
      if (holder) {
        held = holder->holds(piece.key);
        // Listed whether held or not. The key is written as decimal text because a reader that
        // parses numbers as doubles would round keys above 2^53.
        holder->placed.push_back(
            Json{{"key", std::to_string(piece.key)}, {"at", Json(holder->path)}, {"held", held}});
      }
      if (held) {
        out.text += "null";
        return;
      }
      // Measured around the append, so the span covers the piece's text alone; a held piece has
      // returned above and gets no span.
      const std::size_t begin = out.text.size();
      out.text += *piece.text;
      out.spans.push_back({begin, out.text.size(), piece.key});
      return;
    }
    default: append_dump(value, out.text); return;
  }
}

PageStateText dump(const Json& state, const PageStatePieces& pieces, HolderView* holder) {
  PageStateText out;
  std::size_t reserve = 4096;
  for (const auto& piece : pieces.pieces())
    if (!holder || !holder->holds(piece.key)) reserve += piece.text->size();
  out.text.reserve(reserve);
  write_value(state, pieces.pieces(), out, holder);
  return out;
}

}  // namespace

std::uint64_t page_state_piece_key() {
  // The first key is 1, which leaves out PageStatePiece's default 0. Relaxed order is enough:
  // uniqueness needs only the atomic increment.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Json PageStatePieces::placeholder(PageStatePiece piece) {
  pieces_.push_back(std::move(piece));
  return Json::binary({}, pieces_.size() - 1);
}

PageStateText dump_page_state(const Json& state, const PageStatePieces& pieces) {
  return dump(state, pieces, nullptr);
}

PageStateText dump_page_state_for_holder(const Json& state, const PageStatePieces& pieces,
                                         const std::vector<std::uint64_t>& held) {
  if (!state.is_object()) return dump(state, pieces, nullptr);
  HolderView holder;
  holder.held = &held;
  PageStateText out = dump(state, pieces, &holder);
  // The state's closing brace becomes the list's place; an empty object takes no comma.
  out.text.pop_back();
  if (!state.empty()) out.text += ',';
  // Everything added here lies behind the recorded spans, so their offsets stay right.
  out.text += "\"$pieces\":";
  append_dump(holder.placed, out.text);
  out.text += '}';
  return out;
}

}  // namespace velmor::api
