// What a test's stand-in for standard output or error (a std::tmpfile) holds.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel::testing {

inline std::string textOf(std::FILE* f) {
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

}  // namespace quorvel::testing
