// The reports' JSON strings: quoting and escapes, and file names that are
// not UTF-8 kept valid JSON; the members of the stills' and the video's
// reports, in the order people's scripts read them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/json_text.h"
#include "stack_command/stack_report.h"
#include "video/video_report.h"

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

// The report's members, one a line two spaces in, as "key: value".
std::vector<std::string> membersOf(const std::string& json) {
  std::vector<std::string> members;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  \"", 0) != 0) continue;
    if (line.ends_with(",")) line.pop_back();
    members.push_back(line.substr(2));
  }
  return members;
}

TEST(StackReports, OpenWithTheSameHeaderAndKeepTheirMembers) {
  const auto header = [](StackHeader& h) {
    h.output = "out.png";
    h.method = "smart-mean";
    h.threshold = 40;
    h.align = "rows";
    h.search = 8;
    h.width = 720;
    h.height = 576;
  };
  stack::StackReport stills;
  header(stills);
  video::VideoStackReport video;
  header(video);
  const std::vector<std::string> opening = {"\"output\": \"out.png\"", "\"method\": \"smart-mean\"",
                                            "\"threshold\": 40",       "\"align\": \"rows\"",
                                            "\"search\": 8",           "\"width\": 720",
                                            "\"height\": 576"};
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> rest;  // the keys after the header
  };
  const Case cases[] = {
      {"stills", stack::reportJson(stills), {"channels", "working_depth", "output_depth", "inputs", "result"}},
      {"video",
       video::reportJson(video),
       {"format", "frame_rate", "first_frame", "frames", "interrupted", "inputs", "desyncs", "result"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> members = membersOf(c.json);
    ASSERT_EQ(members.size(), opening.size() + c.rest.size()) << c.json;
    for (size_t i = 0; i < opening.size(); ++i) EXPECT_EQ(members[i], opening[i]);
    for (size_t i = 0; i < c.rest.size(); ++i) {
      EXPECT_EQ(members[opening.size() + i].substr(0, c.rest[i].size() + 3), "\"" + c.rest[i] + "\":");
    }
  }
}

}  // namespace
}  // namespace quorvel
