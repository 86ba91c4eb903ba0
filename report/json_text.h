// The one JSON writer of the reports: members one a line, arrays of
// objects one object a line, every fraction in one number format.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// `text` as a JSON string: quoted, with '"', '\' and the control characters
// escaped.
inline std::string jsonQuoted(std::string_view text) {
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

// One value's JSON text.
class JsonValue {
 public:
  JsonValue(std::string_view text) : text_(jsonQuoted(text)) {}
  JsonValue(const std::string& text) : text_(jsonQuoted(text)) {}
  JsonValue(const char* text) : text_(jsonQuoted(text)) {}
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
    members_.emplace_back(jsonQuoted(key) + ": " + value.text());
    return *this;
  }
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
    members_.emplace_back(jsonQuoted(key) + ": " + value.text());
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
