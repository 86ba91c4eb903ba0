// The command-line twin's OK/Cancel question.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/cli_host.h"
#include "support/stdio_text.h"

namespace quorvel {
namespace {

using testing::textOf;

// Each case types into a string stream and catches the question in a temporary file, so no real
// terminal is needed. The interactive flag alone tells the host whether there is one.
TEST(CliQuestion, AnswersFromTheTerminalOrTheOptions) {
  struct Case {
    const char* what;
    bool assumeYes, interactive;
    const char* typed;
    bool ok;
    const char* told;    // on standard error
    const char* unread;  // what the question left of the input
  };
  // The first case has a second line, "rest", to show that the answer takes its own line and no
  // more. Its expected text also shows each \r of the question coming out as a newline.
  const Case cases[] = {
      {"y", false, true, "y\nrest", true, "置き換えます。\n\n現在の", "rest"},
      {"y from a CRLF terminal", false, true, "y\r\n", true, "OK? [y/N] ", ""},
      {"n", false, true, "n\n", false, "OK? [y/N] ", ""},
      {"empty line", false, true, "\n", false, "OK? [y/N] ", ""},
      {"end of input", false, true, "", false, "OK? [y/N] ", ""},
      {"--yes asks nothing", true, true, "n\n", true, "", "n\n"},
      {"no terminal, no --yes", false, false, "y\n", false, "answering Cancel", "y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Surfaces surfaces;
    std::istringstream in(c.typed);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    CliOptions options;
    options.assumeYes = c.assumeYes;
    options.interactive = c.interactive;
    CliHost host(surfaces, options, stdout, in, err);

    EXPECT_EQ(host.askOkCancel("a.bmpをc.bmpで置き換えます。\r\r現在の a.bmpは"), c.ok);
    const std::string told = textOf(err);
    if (*c.told) {
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    } else {
      EXPECT_EQ(told, "");
    }
    // Stream-buffer iterators read past the stream's end-of-file and fail flags, so this works
    // even after the question has hit the end of input. The extra parentheses keep the line from
    // declaring a function.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.unread);
    // Closing also deletes the temporary file, so its text has to be fetched before this.
    std::fclose(err);
  }
}

}  // namespace
}  // namespace quorvel
