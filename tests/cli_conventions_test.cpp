// The command-line habits of quorvel-cli and quorvel-stack: --help and
// --version on standard output, every message begun with the name the
// program was invoked by, unknown options told as such, and manual pages
// that describe every option --help lists and no other.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/help_text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::runProcess;
namespace fs = std::filesystem;

TEST(CliConventions, HelpAndVersionGoToStandardOutput) {
  const std::string version = std::string(" ") + QUORVEL_VERSION + " (commit ";
  struct Case {
    std::vector<std::string> args;
    std::string begins;  // the line of standard output that must be there
  };
  const Case cases[] = {
      {{QUORVEL_CLI, "--help"}, "Usage: quorvel-cli [OPTIONS] COMMAND"},
      {{QUORVEL_CLI, "-h"}, "Usage: quorvel-cli [OPTIONS] COMMAND"},
      {{QUORVEL_CLI, "stack", "--help"}, "Usage: quorvel-cli stack [OPTIONS]"},
      {{QUORVEL_CLI, "stack", "-h"}, "Usage: quorvel-cli stack [OPTIONS]"},
      {{QUORVEL_STACK, "--help"}, "Usage: quorvel-stack [OPTIONS]"},
      {{QUORVEL_STACK, "-h", "-o", "x.png"}, "Usage: quorvel-stack [OPTIONS]"},
      {{QUORVEL_CLI, "--version"}, "quorvel-cli" + version},
      {{QUORVEL_CLI, "stack", "--version"}, "quorvel-cli stack" + version},
      {{QUORVEL_STACK, "--version"}, "quorvel-stack" + version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = runProcess(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(("\n" + run.out).find("\n" + c.begins), std::string::npos) << run.out;
    if (c.begins.find(version) != std::string::npos) {
      // One line; the commit is named (or "unknown" outside a checkout).
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
      EXPECT_GT(run.out.size(), c.begins.size() + 2);
      EXPECT_EQ(run.out.substr(run.out.size() - 2), ")\n");
    }
  }
}

TEST(CliConventions, MessagesNameTheProgramAsInvoked) {
  testing::TempFolder folder;
  // Another name for the twin, as a link to it would give.
  const fs::path renamed = folder / "qv";
  fs::create_symlink(QUORVEL_CLI, renamed);
  const std::string missing = (folder / "none.bmp").string(), out = (folder / "out.png").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the first line of standard error
  };
  const Case cases[] = {
      {{QUORVEL_CLI, "--bogus"}, 2, "quorvel-cli: unknown option --bogus"},
      {{QUORVEL_CLI, "-x", "average"}, 2, "quorvel-cli: unknown option -x"},
      {{renamed.string(), "--bogus"}, 2, "qv: unknown option --bogus"},
      {{QUORVEL_CLI, "stack", "--bogus", "-o", out, missing, missing}, 2, "quorvel-cli stack: unknown option --bogus"},
      {{renamed.string(), "stack", "--bogus"}, 2, "qv stack: unknown option --bogus"},
      {{QUORVEL_STACK, "-o", out, missing, "--bogus", missing}, 2, "quorvel-stack: unknown option --bogus"},
      {{QUORVEL_STACK, "-o", out, missing}, 2, "quorvel-stack: give 2 to 64 inputs, not 1"},
      {{QUORVEL_STACK, "-o", out, missing, missing}, 3, "quorvel-stack: " + missing + ": cannot read"},
      {{QUORVEL_CLI, "stack", "-o", out, missing, missing}, 3, "quorvel-cli stack: " + missing + ": cannot read"},
      {{QUORVEL_CLI, "--folder", missing, "average"}, 2, "quorvel-cli: no such folder: " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = runProcess(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Each manual page's OPTIONS are exactly its program's --help options, and
// it has the sections a reader looks for.
TEST(ManPages, DescribeEveryOptionOfTheHelpAndNoOther) {
  struct Case {
    const char* page;
    std::vector<std::string> help;
  };
  const Case cases[] = {
      {"quorvel-cli.1", {QUORVEL_CLI, "--help"}},
      {"quorvel-stack.1", {QUORVEL_STACK, "--help"}},
      {"quorvel-stack.1", {QUORVEL_CLI, "stack", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string page = testing::slurp(std::string(QUORVEL_MAN_DIR) + "/" + c.page);
    ASSERT_FALSE(page.empty());
    const auto help = runProcess(c.help);
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> listed = testing::helpOptions(help.out);
    EXPECT_EQ(listed.count("--help"), 1u) << help.out;  // the option list was found
    EXPECT_EQ(testing::manOptions(page), listed);
    // Both tell the workers' default as the program takes it: the usable
    // cores, not every core of the machine.
    const size_t threads = page.find(".BI \\-\\-threads");
    ASSERT_NE(threads, std::string::npos);
    const std::string entry = page.substr(threads, page.find("\n.TP", threads) - threads);
    const size_t helpLine = help.out.find("--threads");
    ASSERT_NE(helpLine, std::string::npos);
    EXPECT_NE(entry.find("one per usable core"), std::string::npos) << entry;
    // The option's help runs to the next option (its text may stand on a line of its own).
    const std::string helpEntry = help.out.substr(helpLine, help.out.find("\n  -", helpLine) - helpLine);
    EXPECT_NE(helpEntry.find("one per usable core"), std::string::npos) << helpEntry;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
      EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    }
  }
}

}  // namespace
}  // namespace quorvel
