// pst_walk FILE...: opens each PST, reads every folder from the root folder, every message with its
// bodies and every attachment with its data, and prints one JSON document per file on standard output
// (one per line), written as it is made: a deep hierarchy's paths are never all held at once. The time
// spent in each phase goes to standard error.
#include <cstdio>
#include <iostream>

#include <fmt/core.h>

#include "pst_walk/pst_walk.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.pst...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    velmor::bench::WalkTimings timings;
    velmor::bench::write_walk(argv[i], std::cout, &timings);
    std::cout << '\n' << std::flush;
    fmt::print(stderr, "{}: open {:.4f} s, folders {:.4f} s, messages {:.4f} s, bodies {:.4f} s, attachments {:.4f} s\n",
               argv[i], timings.open, timings.folders, timings.messages, timings.bodies, timings.attachments);
  }
  return 0;
}
