// quorvel-cli: runs the window's image commands without a window.
//
//   quorvel-cli [--folder DIR] [--trace] [--yes] COMMAND
//   quorvel-cli --list
//   quorvel-cli stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]
//
// Exit status: see the usage text.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/folder_files.h"
#include "shell/cli_host.h"
#include "shell/command_table.h"
#include "shell/menu_tree.h"
#include "stack/stack_command.h"

namespace {

using namespace quorvel;

constexpr int kExitDone = 0;
constexpr int kExitMissing = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;
constexpr int kExitCancelled = 4;

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "quorvel-cli: %s\n", problem);
  std::fputs(
      "usage: quorvel-cli [--folder DIR] [--trace] [--yes] COMMAND\n"
      "       quorvel-cli --list\n"
      "       quorvel-cli stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see stack --help)\n"
      "COMMAND is a menu item's name (menuMxx2, ...) or its alias; --list shows them.\n"
      "The replace commands ask on the terminal first (y is OK); --yes answers OK without\n"
      "asking, and with no terminal and no --yes the answer is Cancel.\n"
      "Exit status: 0 done; 1 a source is missing; 2 usage error (also the show commands,\n"
      "which need the window); 3 a file could not be read or written, or a file step of a\n"
      "replacement failed (the files stay as the finished steps left them); 4 cancelled,\n"
      "no file was touched.\n",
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "stack") return stack::runStackCommand(argc - 1, argv + 1);
  std::filesystem::path folder = std::filesystem::current_path();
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
  if (entry->needsWindow) return usage((std::string(entry->name) + " shows a picture and needs the window").c_str());
  if (!entry->run) return usage((std::string(entry->name) + " does nothing yet").c_str());
  if (!std::filesystem::is_directory(folder)) return usage(("not a folder: " + folder.string()).c_str());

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
    case Outcome::done:
      return kExitDone;
    case Outcome::cancelled:
      std::fprintf(stderr, "quorvel-cli: cancelled; no file was touched\n");
      return kExitCancelled;
    case Outcome::missingSource:
      std::fprintf(stderr, "quorvel-cli: missing source: %s\n", path.c_str());
      return kExitMissing;
    case Outcome::unreadable:
      std::fprintf(stderr, "quorvel-cli: cannot read %s: %s\n", path.c_str(), result.reason.c_str());
      return kExitFile;
    case Outcome::fileFailed:
      // The box that told the failure names the step and the file.
      std::fprintf(stderr, "quorvel-cli: %s: %s\n", path.c_str(), oneLine(host.lastMessage()).c_str());
      return kExitFile;
    case Outcome::abandoned:
      return kExitFile;
  }
  return kExitFile;
}
