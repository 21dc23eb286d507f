// pst_compact IN.pst OUT.pst [--red NID,NID,...]: writes OUT.pst (which must not exist) as the compacted
// copy of IN.pst, as the program's export does, leaving out the messages of the given node ids (decimal, or
// hexadecimal with 0x). The node copy's progress, the time and the outcome go to standard error; each property
// or table context copied as read is named on standard output. A copy that fails leaves no OUT.pst behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pst_compact/pst_compact.hpp"

namespace {

using velmor::bench::ndb::NodeId;

struct ProgressLoader : velmor::file_format::pst::utf8::pst_mapper::PstMapperLoader {
  std::size_t total = 0;
  std::size_t done = 0;
  std::size_t next_report = 0;
  void set_root_nodes_count(std::size_t count) override {
    total = count;
    std::fprintf(stderr, "nodes to copy: %zu\n", count);
    next_report = count / 10;
  }
  void one_root_node_is_processed() override {
    ++done;
    if (done >= next_report && total >= 10) {
      std::fprintf(stderr, "copied %zu of %zu nodes\n", done, total);
      next_report += total / 10;
    }
  }
  void context_copied_as_read(std::string_view line) override { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); }
};

bool parse_ids(std::string_view list, std::unordered_set<NodeId>& out) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string item(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(item.c_str(), &end, 0);
    if (end == item.c_str() || *end != '\0' || value > 0xFFFFFFFFull) return false;
    out.insert(NodeId{static_cast<std::uint32_t>(value)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::unordered_set<NodeId> red;
  std::string in;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--red" && i + 1 < argc) {
      if (!parse_ids(argv[++i], red)) {
        std::fprintf(stderr, "pst_compact: --red takes node ids separated by commas\n");
        return 2;
      }
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      in.clear();
      break;
    }
  }
  if (in.empty() || out.empty()) {
    std::fprintf(stderr, "usage: pst_compact IN.pst OUT.pst [--red NID,NID,...]\n");
    return 2;
  }
  ProgressLoader loader;
  const auto start = std::chrono::steady_clock::now();
  const auto result = velmor::bench::compact_pst(in, out, red, loader);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "pst_compact: failed after %.3f s: %s\n", seconds,
                 velmor::bench::pst_mapper_error_text(result.error()).c_str());
    return 1;
  }
  std::fprintf(stderr, "copied %zu nodes (%zu red left out) in %.3f s\n", loader.done, red.size(), seconds);
  return 0;
}
