// Bash and zsh completions of quorvel-cli and quorvel-stack, written from the
// programs' own tables (the command table, the twin's options, the stack's
// command line) by make-completions at build time, so they cannot drift.
#pragma once

#include <string>
#include <vector>

namespace quorvel::completions {

struct CompletedOption {
  std::vector<std::string> names;    // "-o", "--output"
  std::string value;                 // empty: a flag; "FILE" and "DIR" complete names of files, of folders
  std::vector<std::string> choices;  // the only values it takes, when it names them
  bool repeats = false;              // may be given more than once
  std::string help;
};

struct CompletionModel {
  std::vector<std::string> commands;  // the words quorvel-cli runs: names, aliases and "stack"
  std::vector<CompletedOption> twin;  // quorvel-cli's own options
  std::vector<CompletedOption> stack;
};

// The model of the programs as they are built.
CompletionModel programsModel();

// A bash completion script for quorvel-cli and quorvel-stack (needs no
// helper of the bash-completion package).
std::string bashScript(const CompletionModel& model);

// A zsh completion function (`#compdef quorvel-cli quorvel-stack`).
std::string zshScript(const CompletionModel& model);

}  // namespace quorvel::completions
