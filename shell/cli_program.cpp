#include "shell/cli_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/exit_status.h"
#include "platform/folder_files.h"
#include "platform/os.h"
#include "raster/row_bands.h"
#include "shell/cli_host.h"
#include "shell/command_table.h"
#include "shell/menu_tree.h"

namespace quorvel {
namespace {

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "quorvel-cli: %s\n", problem);
  std::fputs(
      "usage: quorvel-cli [--folder DIR] [--trace] [--yes] [--threads N] COMMAND\n"
      "       quorvel-cli --list\n"
      "       quorvel-cli stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see stack --help)\n"
      "COMMAND is a menu item's name (menuMxx2, ...) or its alias; --list shows them.\n"
      "The replace commands ask on the terminal first (y is OK); --yes answers OK without\n"
      "asking, and with no terminal and no --yes the answer is Cancel.\n"
      "--threads N shares a command's rows among N workers (default: one per core, or\n"
      "the QUORVEL_THREADS variable); c.bmp and the trace are the same for any N.\n"
      "Exit status: 0 done; 1 a source is missing; 2 usage error (also the show commands,\n"
      "which need the window, and a DIR that does not exist or is no folder); 3 a file could\n"
      "not be read or written, DIR cannot be entered or read, a file step of a replacement\n"
      "failed (the files stay as the finished steps left them), memory ran short, or an\n"
      "internal error; 4 cancelled, no file was touched.\n",
      stderr);
  return kExitUsage;
}

void list() {
  for (const CommandEntry& entry : commandTable()) {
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
  switch (result.step) {
    case FailedStep::writing:
      std::fprintf(stderr, "quorvel-cli: cannot write %s: %s\n", path.c_str(), why.c_str());
      return;
    case FailedStep::deleting:
      std::fprintf(stderr, "quorvel-cli: cannot delete %s: %s\n", path.c_str(), why.c_str());
      return;
    case FailedStep::renaming:
      std::fprintf(stderr, "quorvel-cli: cannot rename %s to %s: %s\n", path.c_str(),
                   files.pathOf(result.renamedTo).string().c_str(), why.c_str());
      return;
    case FailedStep::combining:
      std::fprintf(stderr, "quorvel-cli: cannot make %s: %s\n", path.c_str(), why.c_str());
      return;
    case FailedStep::none: break;
  }
  std::fprintf(stderr, "quorvel-cli: %s: %s\n", path.c_str(), why.c_str());
}

// The folder the command works in; false when it is not usable, with the
// exit status to end with, having said why.
bool usableFolder(const std::filesystem::path& folder, int& status) {
  Failure reason;
  if (canEnterFolder(folder, reason) && canReadFolder(folder, reason)) return true;
  const int error = reason.systemError;
  if (error == ENOENT || error == ENOTDIR) {
    status = usage(((error == ENOENT ? "no such folder: " : "not a folder: ") + folder.string()).c_str());
  } else {
    // A folder one may pass through but not list is named as such.
    Failure ignored;
    const char* verb = canEnterFolder(folder, ignored) ? "read" : "enter";
    std::fprintf(stderr, "quorvel-cli: cannot %s folder %s: %s\n", verb, folder.string().c_str(),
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
  argv[1] = const_cast<char*>(program.c_str());
  ::execv(program.c_str(), argv + 1);
  std::fprintf(stderr, "quorvel-cli: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return kExitFailed;
}

}  // namespace

int runTwin(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "stack") return runStack(argv);
  std::filesystem::path folder;
  CliOptions options;
  const char* commandName = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list") {
      if (argc != 2) return usage("--list takes no other argument");
      list();
      return kExitDone;
    } else if (arg == "--folder") {
      if (++i >= argc) return usage("--folder needs a folder");
      folder = argv[i];
      if (folder.empty()) return usage("--folder needs a folder");
    } else if (arg == "--threads") {
      // The workers that share a command's rows; the default is one per core.
      char* end = nullptr;
      const long n = ++i < argc ? std::strtol(argv[i], &end, 10) : 0;
      if (i >= argc || *end != '\0' || n < 1 || n > 1024) return usage("--threads needs a number from 1 to 1024");
      bandPlan().threads = static_cast<int>(n);
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--yes") {
      options.assumeYes = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(nullptr);
      return kExitDone;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + std::string(arg)).c_str());
    } else if (commandName) {
      return usage("one command at a time");
    } else {
      commandName = argv[i];
    }
  }
  if (!commandName) return usage("no command given");
  const CommandEntry* entry = findCommand(commandName);
  if (!entry) return usage(("no such command: " + std::string(commandName)).c_str());
  if (entry->needsWindow) {
    const char* why =
        entry->action == WindowAction::none ? " shows a picture and needs the window" : " needs the window";
    return usage((std::string(entry->name) + why).c_str());
  }
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::current_path(error);
    if (error) {
      // Nothing the user typed is wrong: the folder they stand in is gone or shut.
      std::fprintf(stderr, "quorvel-cli: cannot use the current folder: %s\n", error.message().c_str());
      return kExitFailed;
    }
  }
  if (int status = 0; !usableFolder(folder, status)) return status;

  options.progress = ::isatty(STDERR_FILENO);
  options.interactive = ::isatty(STDIN_FILENO);
  Surfaces surfaces;
  FolderFiles files(folder);
  CliHost host(surfaces, options);
  CommandContext ctx{host, files, surfaces};
  const CommandResult result = entry->run(ctx, entry->params);
  host.finish();

  const std::string path = result.file.empty() ? std::string() : files.pathOf(result.file).string();
  switch (result.outcome) {
    case Outcome::saved:
    case Outcome::done: return kExitDone;
    case Outcome::cancelled:
      std::fprintf(stderr, "quorvel-cli: cancelled; no file was touched\n");
      return kExitCancelled;
    case Outcome::missingSource:
      std::fprintf(stderr, "quorvel-cli: missing source: %s\n", path.c_str());
      return kExitMissing;
    case Outcome::unreadable:
      std::fprintf(stderr, "quorvel-cli: cannot read %s: %s\n", path.c_str(), englishText(result.reason).c_str());
      return kExitFailed;
    case Outcome::fileFailed: reportFailedStep(result, path, files); return kExitFailed;
    case Outcome::noMemory:
      std::fprintf(stderr, "quorvel-cli: %s\n", englishText(result.reason).c_str());
      return kExitFailed;
    case Outcome::internalError:
      std::fprintf(stderr, "quorvel-cli: internal error: %s\n", oneLine(host.lastMessage()).c_str());
      return kExitFailed;
    case Outcome::abandoned: return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace quorvel
