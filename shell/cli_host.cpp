/*
 * Stands in for the window while a command runs in a terminal. Captions and boxes become trace
 * lines when tracing is on, and yieldToWindow drives the progress bar. A question is settled by
 * the first that applies: assumeYes, no terminal, the typed line.
 */
#include "shell/cli_host.h"

#include "platform/program_name.h"

namespace quorvel {

void CliHost::traceLine(std::string_view kind, std::string_view text) {
  if (!options_.trace) return;
  std::string line(kind);
  if (!text.empty() || !kind.empty()) line += ": ";
  for (char c : text) {
    if (c == '\r') line += "\\r";
    else line += c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
}

void CliHost::setCaption(std::string_view text) { traceLine("caption", text); }

void CliHost::showMessage(std::string_view text) {
  lastMessage_ = text;
  traceLine("message", text);
}

// OK is "y"; anything else, an empty line or the end of the input is Cancel.
bool CliHost::askOkCancel(std::string_view text) {
  traceLine("message", text);
  if (options_.assumeYes) return true;
  if (!options_.interactive) {
    std::fprintf(err_, "%s: no terminal to ask on and no --yes: answering Cancel\n", programName());
    return false;
  }
  std::string question(text);
  for (char& c : question) {
    if (c == '\r') c = '\n';
  }
  std::fprintf(err_, "%s\nOK? [y/N] ", question.c_str());
  std::fflush(err_);
  std::string answer;
  if (!std::getline(in_, answer)) return false;
  // Input with CR LF line ends leaves the CR behind getline; without this step "y\r" would count
  // as Cancel.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y";
}

void CliHost::showHelp() {
  if (options_.trace) std::fputs("help\n", out_);
}

bool CliHost::yieldToWindow(int, int lastRow) {
  // lastRow counts from 0: after row 99 of 400 the bar gets 100 and 400.
  bar_.show(lastRow + 1LL, surfaces_.a.height());
  return true;
}

void CliHost::finish() {
  bar_.finish();
  std::fflush(out_);
}

}  // namespace quorvel
