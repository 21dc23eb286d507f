// For the tests: what the program logs while a piece of code runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "util/logging.hpp"

namespace velmor::test {

// The lines logged at `level` ("debug", "info", "warn", ...) and above, without colour, while `body` runs;
// logging goes back to its defaults after.
template <class Body>
std::string log_of(const char* level, Body body) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_NE(out, nullptr);
  util::LogSettings settings;
  settings.filter = *util::LogFilter::parse(level);
  settings.colour = false;
  settings.out = out;
  util::install_logging(settings);
  body();
  util::install_logging(util::LogSettings{});
  std::fclose(out);
  std::string log(buffer, size);
  std::free(buffer);
  return log;
}

}  // namespace velmor::test
