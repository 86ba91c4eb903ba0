// Texts in the stack reports' JSON.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel::stack {

// `text` as a JSON string: quoted, with '"', '\' and the control characters
// escaped.
inline std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace quorvel::stack
