// The page state as the text the page receives, with large parts of it written ahead of time.
//
// A sub-state whose page state holds a large part that rarely changes (the inbox's folder nodes) keeps that
// part's JSON text and hands it over as a piece: the JSON value it returns holds a placeholder where the part
// goes, and the dump writes the piece's text there, so the part is neither made into JSON values nor written
// again at every request. The text is exactly what the dump of the whole value would write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::api {

// A part of the page state written ahead of time: compact JSON text, strings that are not UTF-8 written with
// U+FFFD (as the dump writes them). `key` names this text and no other (page_state_piece_key).
struct PageStatePiece {
  std::uint64_t key = 0;
  std::shared_ptr<const std::string> text;
};

// A new key for a piece's text: unique within the process.
std::uint64_t page_state_piece_key();

// The pieces of one page-state request, in the order their placeholders were made.
class PageStatePieces {
 public:
  // The placeholder that stands for `piece` in the page state's value: a binary value (which a page state
  // never holds otherwise) whose subtype is the piece's place in this list.
  nlohmann::ordered_json placeholder(PageStatePiece piece);

  const std::vector<PageStatePiece>& pieces() const { return pieces_; }

 private:
  std::vector<PageStatePiece> pieces_;
};

// The text of a piece in the answer: bytes [begin, end) of the answer's text hold the piece named `key`.
struct PageStateTextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t key = 0;
};

struct PageStateText {
  std::string text;
  std::vector<PageStateTextSpan> spans;  // in text order
};

// The compact dump of `state` (strings that are not UTF-8 written with U+FFFD), each placeholder replaced by
// its piece's text. Throws std::out_of_range for a placeholder that names no piece of `pieces`.
PageStateText dump_page_state(const nlohmann::ordered_json& state, const PageStatePieces& pieces);

// The dump for a reader that keeps the pieces it was sent (the page bridge), so that a piece it holds does not
// cross again: the same text, except that each piece named in `held` is written as null, and an object state
// ends with one more member, "$pieces", that lists every piece as {"key": "<decimal key>", "at": [the keys and
// indexes that lead to it from the top], "held": true or false}. A reader puts its own copy of each held piece
// at its place, keeps the others' values under their keys, and removes "$pieces": it then holds what
// dump_page_state writes. A state that is not an object is written as dump_page_state writes it.
PageStateText dump_page_state_for_holder(const nlohmann::ordered_json& state, const PageStatePieces& pieces,
                                         const std::vector<std::uint64_t>& held);

}  // namespace velmor::api
