// make-completions FOLDER: writes FOLDER/bash/quorvel-cli, FOLDER/bash/quorvel-stack
// (the same script, found by either name) and FOLDER/zsh/_quorvel-cli from the
// programs' own tables. Run at build time.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "completions/shell_completions.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make-completions FOLDER\n", stderr);
    return 2;
  }
  using namespace quorvel::completions;
  const std::filesystem::path folder = argv[1];
  const CompletionModel model = programsModel();
  const std::string bash = bashScript(model);
  if (!writeFile(folder / "bash" / "quorvel-cli", bash) || !writeFile(folder / "bash" / "quorvel-stack", bash) ||
      !writeFile(folder / "zsh" / "_quorvel-cli", zshScript(model))) {
    std::fprintf(stderr, "make-completions: cannot write into %s\n", folder.c_str());
    return 3;
  }
  return 0;
}
