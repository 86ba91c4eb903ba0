/*
 * Runs one image command from the command line, or hands over to the stacking program, and turns
 * the outcome into an exit status. runTwin matches the arguments against the twinOptions table,
 * which the help text also prints, then looks up the command and checks the folder. Only after
 * that does it build the surfaces, the file access and the host that the command works with.
 * Problems are told on standard error, so standard output carries just the help, the list, the
 * version and the trace.
 */
#include "shell/cli_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/build_version.h"
#include "platform/exit_status.h"
#include "platform/folder_files.h"
#include "platform/os.h"
#include "platform/program_name.h"
#include "raster/row_bands.h"
#include "shell/cli_host.h"
#include "shell/command_table.h"
#include "shell/menu_tree.h"

namespace quorvel {
namespace {

// Says what is wrong with the command line and where the options are told.
int usage(const std::string& problem) {
  // Returns the status as well as printing, so a caller can end with "return usage(...)".
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", programName(), problem.c_str(), programName());
  return kExitUsage;
}

void help() {
  const char* name = programName();
  std::printf(
      "Usage: %s [OPTIONS] COMMAND\n"
      "       %s --list\n"
      "       %s stack [STACK OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see %s stack --help)\n\n"
      "Runs one of the window's image commands on DIR/a.bmp (and DIR/b.bmp) and writes DIR/c.bmp.\n"
      "COMMAND is a menu item's name (menuMxx2, ...) or its alias (average, ...); --list shows them.\n\n"
      "Options:\n",
      name, name, name, name);
  // The rows come from the table the parser reads, so a new entry there shows up here by itself.
  for (const TwinOption& option : twinOptions()) {
    std::string names(option.names);
    if (!option.value.empty()) names += " " + std::string(option.value);
    std::printf("  %-20s %s\n", names.c_str(), std::string(option.help).c_str());
  }
  std::fputs(
      "\nExit status: 0 done; 1 a source is missing; 2 usage error (also the show commands,\n"
      "which need the window, and a DIR that does not exist or is no folder); 3 a file could\n"
      "not be read or written, DIR cannot be entered or read, a file step of a replacement\n"
      "failed (the files stay as the finished steps left them), memory ran short, or an\n"
      "internal error; 4 cancelled, no file was touched.\n",
      stdout);
}

// The table's option that `arg` names, or null.
const TwinOption* optionNamed(std::string_view arg) {
  // Cuts the comma-separated names one at a time: "-h,--help" is compared as "-h", then as
  // "--help". The whole argument must match, so "--folder=DIR" names no option.
  for (const TwinOption& option : twinOptions()) {
    std::string_view names = option.names;
    while (!names.empty()) {
      const size_t comma = names.find(',');
      if (names.substr(0, comma) == arg) return &option;
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
  }
  return nullptr;
}

void list() {
  for (const CommandEntry& entry : commandTable()) {
    // These copies give printf the terminating zero that a string_view does not promise.
    std::string caption(menuCaption(entry.name));
    std::printf("%-20s %-20s %s%s\n", std::string(entry.name).c_str(), std::string(entry.alias).c_str(),
                caption.c_str(), entry.needsWindow ? "  (window only)" : "");
  }
}

// A box's text on one line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  return text;
}

// A failed save or file step, in English for scripts: what was being done,
// to which file, and why. (The window's box says the same in Japanese; the
// trace keeps the box's own text.)
void reportFailedStep(const CommandResult& result, const std::string& path, const FolderFiles& files) {
  const std::string why = englishText(result.reason);
  // Each named step prints its own sentence and returns; only FailedStep::none falls out of the
  // switch to the general line at the end.
  switch (result.step) {
    case FailedStep::writing:
      std::fprintf(stderr, "%s: cannot write %s: %s\n", programName(), path.c_str(), why.c_str());
      return;
    case FailedStep::deleting:
      std::fprintf(stderr, "%s: cannot delete %s: %s\n", programName(), path.c_str(), why.c_str());
      return;
    case FailedStep::renaming:
      std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", programName(), path.c_str(),
                   files.pathOf(result.renamedTo).string().c_str(), why.c_str());
      return;
    case FailedStep::combining:
      std::fprintf(stderr, "%s: cannot make %s: %s\n", programName(), path.c_str(), why.c_str());
      return;
    case FailedStep::locking:
      std::fprintf(stderr, "%s: cannot replace %s: %s\n", programName(), path.c_str(), why.c_str());
      return;
    case FailedStep::none: break;
  }
  std::fprintf(stderr, "%s: %s: %s\n", programName(), path.c_str(), why.c_str());
}

// The folder the command works in; false when it is not usable, with the
// exit status to end with, having said why.
bool usableFolder(const std::filesystem::path& folder, int& status) {
  Failure reason;
  // The second check runs only when the first succeeds, so reason belongs to the check that
  // failed.
  if (canEnterFolder(folder, reason) && canReadFolder(folder, reason)) return true;
  const int error = reason.systemError;
  // A path that leads to no folder counts as a mistake in the command line and ends as a usage
  // error; other failures, such as missing permission, end with kExitFailed.
  if (error == ENOENT || error == ENOTDIR) {
    status = usage((error == ENOENT ? "no such folder: " : "not a folder: ") + folder.string());
  } else {
    // A folder one may pass through but not list is named as such.
    Failure ignored;
    // Asks again only to choose the verb. The answer goes into ignored, because reason must keep
    // the original failure for the message.
    const char* verb = canEnterFolder(folder, ignored) ? "read" : "enter";
    std::fprintf(stderr, "%s: cannot %s folder %s: %s\n", programName(), verb, folder.string().c_str(),
                 englishText(reason).c_str());
    status = kExitFailed;
  }
  return false;
}

// `quorvel-cli stack ...` runs quorvel-stack with the same arguments: the one
// beside the program (the build folder, an installed pair), otherwise the one
// in the folder the programs were installed in. It returns only when that
// program cannot start.
int runStack(char** argv) {
  std::string program = (programFolder() / "quorvel-stack").string();
  if (::access(program.c_str(), X_OK) != 0) program = QUORVEL_INSTALLED_BINDIR "/quorvel-stack";
  // Its messages begin with the name it is run by here.
  std::string shownName = std::string(programName()) + " stack";
  // The new program receives the arguments from argv[1] on, so this slot becomes its argv[0].
  // "quorvel-cli stack -o out a b" starts it as "quorvel-cli stack" with -o as its first argument.
  // shownName must stay alive until execv has been called.
  argv[1] = shownName.data();
  ::execv(program.c_str(), argv + 1);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", programName(), program.c_str(), std::strerror(errno));
  return kExitFailed;
}

}  // namespace

const std::vector<TwinOption>& twinOptions() {
  // Built at the first call and kept until the program ends, so the pointers optionNamed hands out
  // stay valid.
  static const std::vector<TwinOption> options = {
      {TwinOptionId::folder, "--folder", "DIR", "a folder", "work in DIR instead of the current folder"},
      {TwinOptionId::trace, "--trace", "", "", "write each caption, message box and help to standard output"},
      {TwinOptionId::yes, "--yes", "", "",
       "answer the replace commands' question with OK (no terminal, no --yes: Cancel)"},
      {TwinOptionId::threads, "--threads", "N", "a number from 1 to 1024",
       "share a command's rows among N workers, 1 to 1024 (default: one per usable core, or QUORVEL_THREADS)"},
      {TwinOptionId::list, "--list", "", "", "list the commands: menu name, alias and menu caption"},
      {TwinOptionId::help, "-h,--help", "", "", "show this help and exit"},
      {TwinOptionId::version, "--version", "", "", "show the version and the commit it was built from, and exit"},
  };
  return options;
}

int runTwin(int argc, char** argv) {
  // Tested before the option loop, since what follows "stack" belongs to the other program and
  // would be refused here as unknown. It counts only as the first argument.
  if (argc >= 2 && std::string_view(argv[1]) == "stack") return runStack(argv);
  std::filesystem::path folder;
  CliOptions options;
  const char* commandName = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const TwinOption* option = optionNamed(arg);
    // A lone "-" is too short to be an option and goes on as a command name.
    if (!option && arg.size() > 1 && arg[0] == '-') return usage("unknown option " + std::string(arg));
    if (!option) {
      if (commandName) return usage("one command at a time");
      commandName = argv[i];
      continue;
    }
    const char* value = nullptr;
    if (!option->value.empty()) {
      // The next argument is taken as the value whatever it looks like: "--folder --trace" works
      // in a folder called "--trace" and does not turn the trace on.
      if (++i >= argc) return usage(std::string(arg) + " needs " + std::string(option->needs));
      value = argv[i];
    }
    switch (option->id) {
      case TwinOptionId::folder:
        folder = value;
        // An empty path means "use the current folder" further down, so an empty value has to be
        // refused here.
        if (folder.empty()) return usage("--folder needs " + std::string(option->needs));
        break;
      case TwinOptionId::threads: {
        // The workers that share a command's rows; the default is one per core.
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // "8x" stops at the x and is refused by the first test. An empty value parses as 0 and
        // fails the lower bound, and a number too big for long comes back as LONG_MAX and fails
        // the upper one.
        if (*end != '\0' || n < 1 || n > 1024) return usage("--threads needs " + std::string(option->needs));
        bandPlan().threads = static_cast<int>(n);
        break;
      }
      case TwinOptionId::trace: options.trace = true; break;
      case TwinOptionId::yes: options.assumeYes = true; break;
      case TwinOptionId::list:
        if (argc != 2) return usage("--list takes no other argument");
        list();
        return kExitDone;
      // Help and version act as soon as they are reached: "--help --bogus" prints the help, while
      // "--bogus --help" is a usage error.
      case TwinOptionId::help: help(); return kExitDone;
      case TwinOptionId::version: std::printf("%s\n", versionLine(programName()).c_str()); return kExitDone;
    }
  }
  if (!commandName) return usage("no command given");
  const CommandEntry* entry = findCommand(commandName);
  if (!entry) return usage("no such command: " + std::string(commandName));
  // Refused before the folder is looked at, so the user hears about the command first even when
  // the folder is also unusable.
  if (entry->needsWindow) {
    const char* why =
        entry->action == WindowAction::none ? " shows a picture and needs the window" : " needs the window";
    return usage(std::string(entry->name) + why);
  }
  if (folder.empty()) {
    // The error_code form reports a failure instead of throwing, so it can be told below.
    std::error_code error;
    folder = std::filesystem::current_path(error);
    if (error) {
      // Nothing the user typed is wrong: the folder they stand in is gone or shut.
      std::fprintf(stderr, "%s: cannot use the current folder: %s\n", programName(), error.message().c_str());
      return kExitFailed;
    }
  }
  if (int status = 0; !usableFolder(folder, status)) return status;

  // The bar depends on standard error and the question on standard input, so redirecting standard
  // output to a file affects neither.
  options.progress = ::isatty(STDERR_FILENO);
  options.interactive = ::isatty(STDIN_FILENO);
  Surfaces surfaces;
  FolderFiles files(folder);
  // The host copies the options, so they must be final by now. It keeps a reference to surfaces,
  // which is therefore declared before it and outlives it.
  CliHost host(surfaces, options);
  CommandContext ctx{host, files, surfaces};
  const CommandResult result = entry->run(ctx, entry->params);
  // Comes before any report below, so that the bar is finished and the trace flushed before an
  // error line appears.
  host.finish();

  // Some results name no file; path then stays empty instead of turning into the path of an empty
  // name.
  const std::string path = result.file.empty() ? std::string() : files.pathOf(result.file).string();
  switch (result.outcome) {
    case Outcome::saved:
    case Outcome::done: return kExitDone;
    case Outcome::cancelled:
      std::fprintf(stderr, "%s: cancelled; no file was touched\n", programName());
      return kExitCancelled;
    case Outcome::missingSource:
      std::fprintf(stderr, "%s: missing source: %s\n", programName(), path.c_str());
      return kExitMissing;
    case Outcome::unreadable:
      std::fprintf(stderr, "%s: cannot read %s: %s\n", programName(), path.c_str(), englishText(result.reason).c_str());
      return kExitFailed;
    case Outcome::fileFailed: reportFailedStep(result, path, files); return kExitFailed;
    case Outcome::noMemory:
      std::fprintf(stderr, "%s: %s\n", programName(), englishText(result.reason).c_str());
      return kExitFailed;
    case Outcome::internalError:
      // The result carries no reason of its own here, so the text is taken from the last box, with
      // its line breaks turned into spaces.
      std::fprintf(stderr, "%s: internal error: %s\n", programName(), oneLine(host.lastMessage()).c_str());
      return kExitFailed;
    case Outcome::abandoned: return kExitFailed;
  }
  // Each case above returns; this covers a value outside the listed ones.
  return kExitFailed;
}

}  // namespace quorvel
