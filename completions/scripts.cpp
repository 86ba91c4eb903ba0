#include <string_view>

#include "completions/shell_completions.h"

namespace quorvel::completions {
namespace {

constexpr std::string_view kHeader = "written by make-completions from the programs' own tables; do not edit";

// `text` inside single quotes, for either shell.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view between = " ") {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += between;
    out += word;
  }
  return out;
}

std::vector<std::string> allNames(const std::vector<CompletedOption>& options) {
  std::vector<std::string> names;
  for (const CompletedOption& option : options) names.insert(names.end(), option.names.begin(), option.names.end());
  return names;
}

// The bash `case` arms that complete an option's value.
std::string bashValueArms(const std::vector<CompletedOption>& options) {
  std::string arms;
  for (const CompletedOption& option : options) {
    if (option.value.empty()) continue;
    std::string reply;
    if (!option.choices.empty()) reply = "COMPREPLY=($(compgen -W " + quoted(joined(option.choices)) + " -- \"$cur\"))";
    else if (option.value == "FILE") reply = "COMPREPLY=($(compgen -f -- \"$cur\"))";
    else if (option.value == "DIR") reply = "COMPREPLY=($(compgen -d -- \"$cur\"))";
    else reply = "COMPREPLY=()";  // a number or a text of its own: nothing to offer
    arms += "    " + joined(option.names, "|") + ") " + reply + "; return ;;\n";
  }
  return arms;
}

// An option's description inside a zsh _arguments entry's brackets.
std::string zshHelp(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One _arguments entry per option, each on a line of its own.
std::string zshSpecs(const std::vector<CompletedOption>& options) {
  std::string entries;
  for (const CompletedOption& option : options) {
    const bool stops = option.names.back() == "--help" || option.names.back() == "--version";
    std::string exclusion = stops ? "(- *)" : option.names.size() > 1 ? "(" + joined(option.names) + ")" : "";
    if (option.repeats) exclusion = "*";
    std::string action;
    if (!option.value.empty()) {
      action = ":" + option.value + ":";
      if (!option.choices.empty()) action += "(" + joined(option.choices) + ")";
      else if (option.value == "FILE") action += "_files";
      else if (option.value == "DIR") action += "_files -/";
      else action += " ";
    }
    const std::string rest = "[" + zshHelp(option.help) + "]" + action;
    if (option.names.size() == 1) {
      entries += "    " + quoted(exclusion + option.names[0] + rest) + " \\\n";
    } else {
      entries += "    " + quoted(exclusion) + "{" + joined(option.names, ",") + "}" + quoted(rest) + " \\\n";
    }
  }
  return entries;
}

}  // namespace

std::string bashScript(const CompletionModel& model) {
  std::vector<std::string> taking;  // the twin's options that take a value
  for (const CompletedOption& option : model.twin) {
    if (!option.value.empty()) taking.insert(taking.end(), option.names.begin(), option.names.end());
  }
  std::string commandsAfterOptions;
  for (const std::string& command : model.commands) {
    if (command != "stack") commandsAfterOptions += (commandsAfterOptions.empty() ? "" : " ") + command;
  }
  return "# Bash completion of quorvel-cli and quorvel-stack, " + std::string(kHeader) +
         ".\n"
         "\n"
         "# The stack's words: its options, their values, and the inputs (files).\n"
         "_quorvel_stack_words() {\n"
         "  local cur=$1 prev=$2\n"
         "  case $prev in\n" +
         bashValueArms(model.stack) +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W " +
         quoted(joined(allNames(model.stack))) +
         " -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "\n"
         "_quorvel_cli() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  # quorvel-stack itself, or quorvel-cli stack: the stack's words.\n"
         "  if [[ ${1##*/} == quorvel-stack ]] || { ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == stack ]]; }; then\n"
         "    _quorvel_stack_words \"$cur\" \"$prev\"\n"
         "    return\n"
         "  fi\n"
         "  case $prev in\n" +
         bashValueArms(model.twin) +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W " +
         quoted(joined(allNames(model.twin))) +
         " -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  # One command at a time: after it only options.\n"
         "  local i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      " +
         joined(taking, "|") +
         ") ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) COMPREPLY=(); return ;;\n"
         "    esac\n"
         "  done\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    COMPREPLY=($(compgen -W " +
         quoted(joined(model.commands)) +
         " -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -W " +
         quoted(commandsAfterOptions) +
         " -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "\n"
         "complete -o filenames -F _quorvel_cli quorvel-cli quorvel-stack\n";
}

std::string zshScript(const CompletionModel& model) {
  return "#compdef quorvel-cli quorvel-stack\n"
         "# Zsh completion of quorvel-cli and quorvel-stack, " +
         std::string(kHeader) +
         ".\n"
         "\n"
         "_quorvel_stack() {\n"
         "  _arguments -S \\\n" +
         zshSpecs(model.stack) +
         "    '*:input:_files'\n"
         "}\n"
         "\n"
         "_quorvel-cli() {\n"
         "  if [[ $service == quorvel-stack ]]; then\n"
         "    _quorvel_stack\n"
         "  elif ((CURRENT > 2)) && [[ ${words[2]} == stack ]]; then\n"
         "    shift words\n"
         "    ((CURRENT--))\n"
         "    _quorvel_stack\n"
         "  else\n"
         "    _arguments -S \\\n" +
         zshSpecs(model.twin) + "    '1:command:(" + joined(model.commands) +
         ")'\n"
         "  fi\n"
         "}\n"
         "\n"
         "_quorvel-cli \"$@\"\n";
}

}  // namespace quorvel::completions
