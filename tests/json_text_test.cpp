// The reports' JSON strings: quoting and escapes, and file names that are
// not UTF-8 kept valid JSON.
#include <gtest/gtest.h>

#include <string>

#include "report/json_text.h"

namespace quorvel {
namespace {

TEST(JsonText, QuotesEscapesAndReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"capture-1.bmp", "\"capture-1.bmp\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"tab\there\nand\x1f", "\"tab\\u0009here\\u000aand\\u001f\""},
      {"\xE3\x81\x82.png", "\"\xE3\x81\x82.png\""},                  // あ, three bytes
      {"\xC3\xA9\xF0\x9F\x8E\x9E", "\"\xC3\xA9\xF0\x9F\x8E\x9E\""},  // é and a four-byte emoji
      {"\xE9t\xE9.png", "\"\\ufffdt\\ufffd.png\""},                  // Latin-1 é
      {"\x80", "\"\\ufffd\""},                                       // a stray continuation byte
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                            // an overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                 // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},      // beyond U+10FFFF
      {"cut\xE3\x81", "\"cut\\ufffd\\ufffd\""},                      // a sequence cut at the end
      {"\xE3\x81\"", "\"\\ufffd\\ufffd\\\"\""},                      // cut before a quote, which stays escaped
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonQuoted(c.text), c.json);
  }
}

}  // namespace
}  // namespace quorvel
