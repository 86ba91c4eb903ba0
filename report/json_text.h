// The one JSON writer of the reports: members one a line, arrays of
// objects one object a line, every fraction in one number format.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// when the byte there starts none: a stray continuation byte, an overlong
// form, a surrogate, a code point beyond U+10FFFF or a cut sequence.
inline size_t utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned c = byte(0);
  const auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// `text` as a JSON string: quoted, with '"', '\' and the control characters
// escaped. File names are bytes: each byte that is not part of well-formed
// UTF-8 becomes U+FFFD (written \ufffd), so the report stays valid JSON.
inline std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

// One value's JSON text.
class JsonValue {
 public:
  JsonValue(std::string_view text) : text_(jsonQuoted(std::string(text))) {}
  JsonValue(const std::string& text) : text_(jsonQuoted(text)) {}
  JsonValue(const char* text) : text_(jsonQuoted(std::string(text))) {}
  JsonValue(bool value) : text_(value ? "true" : "false") {}
  JsonValue(std::nullptr_t) : text_("null") {}
  template <std::integral Integer>
  JsonValue(Integer value) : text_(std::to_string(value)) {}
  // Fractions with four decimals; JSON has no infinities, so null.
  JsonValue(double value) : text_("null") {
    if (!std::isfinite(value)) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    text_ = text;
  }
  template <std::integral Integer>
  static JsonValue array(const std::vector<Integer>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(values[i]);
    }
    return raw(text + "]");
  }
  static JsonValue raw(std::string text) {
    JsonValue v(nullptr);
    v.text_ = std::move(text);
    return v;
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An object on one line: {"file": "a.png", "dx": 1}.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, const JsonValue& value) {
    members_.emplace_back(jsonQuoted(std::string(key)) + ": " + value.text());
    return *this;
  }
  JsonObject& add(std::string_view key, const JsonObject& object) { return add(key, JsonValue::raw(object.line())); }
  std::string line() const {
    std::string text = "{";
    for (size_t i = 0; i < members_.size(); ++i) text += (i ? ", " : "") + members_[i];
    return text + "}";
  }

 private:
  std::vector<std::string> members_;
};

// A report: an object whose members stand one a line, two spaces in.
class JsonDocument {
 public:
  JsonDocument& add(std::string_view key, const JsonValue& value) {
    members_.emplace_back(jsonQuoted(std::string(key)) + ": " + value.text());
    return *this;
  }
  JsonDocument& add(std::string_view key, const JsonObject& object) { return add(key, JsonValue::raw(object.line())); }
  // An array of objects, one a line.
  JsonDocument& add(std::string_view key, const std::vector<JsonObject>& objects) {
    std::string text = "[\n";
    for (size_t i = 0; i < objects.size(); ++i) {
      text += "    " + objects[i].line() + (i + 1 < objects.size() ? ",\n" : "\n");
    }
    return add(key, JsonValue::raw(text + "  ]"));
  }
  std::string text() const {
    std::string text = "{\n";
    for (size_t i = 0; i < members_.size(); ++i) text += "  " + members_[i] + (i + 1 < members_.size() ? ",\n" : "\n");
    return text + "}\n";
  }

 private:
  std::vector<std::string> members_;
};

}  // namespace quorvel
