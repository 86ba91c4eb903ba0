// The generated shell completions, as bash and zsh use them: the words
// offered are the commands of --list and the options of --help.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/help_text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::runProcess;

// What bash's completion offers for `line` (the cursor at its end), with the
// generated script loaded as bash-completion loads it, in `folder`.
std::set<std::string> bashOffers(const std::string& line, const fs::path& folder) {
  const char* script = R"(
source "$1" || exit 9
line=$2
COMP_LINE=$line COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
# As bash does: the compspec of the command word, else of its last part.
registered=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null || complete -p "${COMP_WORDS[0]##*/}") || exit 8
function=${registered#*-F }
function=${function%% *}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  const std::string file = std::string(QUORVEL_COMPLETIONS_DIR) + "/bash/quorvel-cli";
  const auto run = testing::runPrepared({"/bin/bash", "--norc", "--noprofile", "-c", script, "bash", file, line},
                                        [&] { return ::chdir(folder.c_str()) == 0; });
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> words;
  std::istringstream in(run.out);
  for (std::string word; std::getline(in, word);) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// The commands quorvel-cli runs: each row of --list that is not window-only
// gives its name and its alias (the first two columns, 20 wide).
std::set<std::string> runnableCommands() {
  const auto list = runProcess({QUORVEL_CLI, "--list"});
  std::set<std::string> commands{"stack"};
  std::istringstream in(list.out);
  for (std::string row; std::getline(in, row);) {
    if (row.find("(window only)") != std::string::npos) continue;
    commands.insert(row.substr(0, row.find(' ')));
    const std::string alias = row.size() > 21 ? row.substr(21, row.find(' ', 21) - 21) : "";
    if (!alias.empty()) commands.insert(alias);
  }
  return commands;
}

std::set<std::string> optionsOfHelp(const std::vector<std::string>& args) {
  return testing::helpOptions(runProcess(args).out);
}

TEST(ShellCompletion, BashOffersTheProgramsOwnWords) {
  testing::TempFolder folder;
  fs::create_directory(folder / "pictures");
  std::ofstream(folder / "capture-1.bmp") << "x";
  const std::set<std::string> commands = runnableCommands();
  ASSERT_TRUE(commands.count("average") && commands.count("noise-reduction") && !commands.count("show-a"));
  struct Case {
    std::string line;
    std::set<std::string> offered;  // exactly these words
  };
  const Case cases[] = {
      {"quorvel-cli ", commands},
      {"quorvel-cli -", optionsOfHelp({QUORVEL_CLI, "--help"})},
      {"quorvel-cli stack -", optionsOfHelp({QUORVEL_CLI, "stack", "--help"})},
      {"quorvel-stack -", optionsOfHelp({QUORVEL_STACK, "--help"})},
      {"quorvel-cli stack --s", {"--search", "--sync-search"}},
      {"/usr/bin/quorvel-stack --al", {"--align"}},
      {"quorvel-cli stack --method ", {"mean", "median", "smart-mean"}},
      {"quorvel-cli stack --method m", {"mean", "median"}},
      {"quorvel-cli stack --align r", {"rows"}},
      {"quorvel-stack --depth ", {"8", "16"}},
      {"quorvel-cli stack --threshold ", {}},
      {"quorvel-cli stack -o ", {"pictures", "capture-1.bmp"}},
      {"quorvel-cli stack --method median -o out.png ", {"pictures", "capture-1.bmp"}},
      {"quorvel-cli --folder ", {"pictures"}},
      {"quorvel-cli --threads ", {}},
      {"quorvel-cli --yes replace-", {"replace-a", "replace-b"}},
      {"quorvel-cli noise-r", {"noise-reduction"}},
      {"quorvel-cli st", {"stack"}},
      {"quorvel-cli --folder pictures --trace average-w", {"average-whole"}},
      {"quorvel-cli --folder pictures st", {}},
      {"quorvel-cli average ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bashOffers(c.line, folder.path()), c.offered);
  }
}

// zsh's own completion system, in a pseudo-terminal: each line is typed
// with a Tab and run, and the programs (stand-ins that print their words)
// show what zsh completed it to.
TEST(ShellCompletion, ZshCompletesTheProgramsOwnWords) {
  if (::access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed (Debian: zsh)";
  struct Case {
    const char* typed;
    const char* completed;
  };
  const Case cases[] = {
      {"quorvel-cli stack --met", "quorvel-cli stack --method"},
      {"quorvel-cli stack --method sm", "quorvel-cli stack --method smart-mean"},
      {"quorvel-stack --al", "quorvel-stack --align"},
      {"quorvel-cli --fo", "quorvel-cli --folder"},
      {"quorvel-cli --yes noise-r", "quorvel-cli --yes noise-reduction"},
      {"quorvel-cli st", "quorvel-cli stack"},
  };
  std::string script =
      "zmodload zsh/zpty\nzpty z zsh -f -i\n"
      "zpty -w z 'PS1=\"> \"; fpath=(" QUORVEL_COMPLETIONS_DIR
      "/zsh $fpath); autoload -Uz compinit; compinit -u -D; "
      "quorvel-cli() { print -r -- \"ran: $0 $*;\" }; quorvel-stack() { print -r -- \"ran: $0 $*;\" }'\n";
  for (const Case& c : cases) {
    // Ctrl-U clears the line first; the wait ends when the stand-in ran.
    script += std::string("zpty -w -n z $'\\x15") + c.typed + "\\t\\n'\n" + "zpty -r z out '*ran: " + c.completed +
              ";*' && print -r -- 'completed: " + c.completed + "'\n";
  }
  script += "zpty -d z\n";
  // A line that never runs as expected ends the wait after a minute.
  const auto run = runProcess({"/usr/bin/timeout", "60", "/usr/bin/zsh", "-f", "-c", script});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases) {
    EXPECT_NE(run.out.find(std::string("completed: ") + c.completed + "\n"), std::string::npos) << c.typed;
  }
}

}  // namespace
}  // namespace quorvel
