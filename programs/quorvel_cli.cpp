// quorvel-cli: runs the window's image commands without a window.
//
//   quorvel-cli [--folder DIR] [--trace] [--yes] [--threads N] COMMAND
//   quorvel-cli --list
//
// Exit status: see the usage text.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/folder_files.h"
#include "raster/row_bands.h"
#include "shell/cli_host.h"
#include "shell/command_table.h"
#include "shell/menu_tree.h"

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
      "usage: quorvel-cli [--folder DIR] [--trace] [--yes] [--threads N] COMMAND\n"
      "       quorvel-cli --list\n"
      "COMMAND is a menu item's name (menuMxx2, ...) or its alias; --list shows them.\n"
      "The replace commands ask on the terminal first (y is OK); --yes answers OK without\n"
      "asking, and with no terminal and no --yes the answer is Cancel.\n"
      "--threads N shares a command's rows among N workers (default: one per core, or\n"
      "the QUORVEL_THREADS variable); c.bmp and the trace are the same for any N.\n"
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
    const char* why = entry->action == WindowAction::none ? " shows a picture and needs the window" : " needs the window";
    return usage((std::string(entry->name) + why).c_str());
  }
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
      std::fprintf(stderr, "quorvel-cli: cannot read %s: %s\n", path.c_str(), englishText(result.reason).c_str());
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
