#include "shell/cli_host.h"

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
    std::fputs("quorvel-cli: no terminal to ask on and no --yes: answering Cancel\n", err_);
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
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y";
}

void CliHost::showHelp() {
  if (options_.trace) std::fputs("help\n", out_);
}

bool CliHost::yieldToWindow(int, int lastRow) {
  if (!options_.progress) return true;
  const int height = surfaces_.a.height();
  if (height <= 0) return true;
  const int percent = static_cast<int>((static_cast<long long>(lastRow + 1) * 100) / height);
  if (percent == shownPercent_) return true;
  shownPercent_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(err_, "\r[%.*s%*s] %3d%%", filled, "########################################", kWidth - filled, "",
               percent);
  std::fflush(err_);
  return true;
}

void CliHost::finish() {
  if (shownPercent_ >= 0) std::fputs("\r\033[K", err_);
  std::fflush(out_);
}

}  // namespace quorvel
