/*
 * Builds the model that the bash and zsh script writers turn into text. Command names and the
 * twin's options are copied from their tables, while the stack's options are read back from its
 * CLI11 parser, which is built here but parses no arguments.
 */
#include <memory>
#include <string_view>

#include <CLI/CLI.hpp>

#include "completions/shell_completions.h"
#include "shell/cli_program.h"
#include "shell/command_table.h"
#include "stack_command/stack_options.h"

namespace quorvel::completions {
namespace {

// An empty text gives no parts and a trailing separator adds none, but an inner pair does: "a,,b"
// gives three parts, the middle one empty.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return parts;
}

// A CLI11 option: its type name is "TYPE" or "TYPE:CHECK..."; a check that
// admits only some values describes them as {a,b,c}.
CompletedOption fromCli(const CLI::Option& option) {
  CompletedOption out;
  for (const std::string& s : option.get_snames()) out.names.push_back("-" + s);
  for (const std::string& l : option.get_lnames()) out.names.push_back("--" + l);
  out.help = option.get_description();
  // A flag takes no value; its empty value keeps it out of the scripts' value completion.
  if (option.get_type_size_max() == 0) return out;
  out.repeats = option.get_expected_max() > 1;
  const std::string type = option.get_type_name();
  out.value = type.substr(0, type.find(':'));
  // "TEXT:{a,b}" splits into TEXT and {a,b}, whose inside gives the choices a and b.
  for (const std::string& check : split(type, ':')) {
    if (check.size() > 2 && check.front() == '{' && check.back() == '}') {
      out.choices = split(std::string_view(check).substr(1, check.size() - 2), ',');
    }
  }
  return out;
}

}  // namespace

CompletionModel programsModel() {
  CompletionModel model;
  for (const CommandEntry& entry : commandTable()) {
    if (entry.needsWindow) continue;
    model.commands.emplace_back(entry.name);
    if (!entry.alias.empty()) model.commands.emplace_back(entry.alias);
  }
  model.commands.emplace_back("stack");
  for (const TwinOption& option : twinOptions()) {
    CompletedOption out;
    out.names = split(option.names, ',');
    out.value = option.value;
    out.help = option.help;
    model.twin.push_back(out);
  }
  // Declared before the app, so that it outlives the parser made from it.
  stack::StackJob job;
  const std::unique_ptr<CLI::App> app = stack::makeStackApp(job);
  for (const CLI::Option* option : app->get_options()) {
    // The inputs, the one positional, are files.
    if (option->get_lnames().empty() && option->get_snames().empty()) continue;
    model.stack.push_back(fromCli(*option));
  }
  return model;
}

}  // namespace quorvel::completions
