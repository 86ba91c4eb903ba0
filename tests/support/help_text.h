// The options a program's --help lists and those a manual page's OPTIONS
// section describes, by name ("-o", "--output").
#pragma once

#include <set>
#include <sstream>
#include <string>

namespace quorvel::testing {

inline std::set<std::string> namesIn(const std::string& names) {
  std::set<std::string> out;
  std::istringstream in(names);
  for (std::string name; std::getline(in, name, ',');) out.insert(name);
  return out;
}

// The "Options:" block of a help text: each line that starts with two spaces
// and a dash names its option(s) first ("  -o,--output FILE  the result").
inline std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream in(help);
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Options:") {
      inBlock = true;
    } else if (line.empty()) {
      inBlock = false;
    } else if (inBlock && line.rfind("  -", 0) == 0) {
      const std::string first = line.substr(2, line.find(' ', 2) - 2);
      options.merge(namesIn(first));
    }
  }
  return options;
}

// The tags of the OPTIONS section of a manual page (roff): the line after
// each .TP, whose words that begin with a dash are option names.
inline std::set<std::string> manOptions(const std::string& page) {
  std::set<std::string> options;
  std::istringstream in(page);
  bool inSection = false, tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH OPTIONS";
    } else if (inSection && line == ".TP") {
      tag = true;
    } else if (tag) {
      tag = false;
      std::string plain;  // \- is a minus sign; quotes only group words
      for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\-") == 0) {
          plain += '-';
          ++i;
        } else {
          plain += line[i] == '"' ? ' ' : line[i];
        }
      }
      std::istringstream words(plain);
      for (std::string word; words >> word;) {
        if (word.size() > 1 && word[0] == '-' && word != "-") options.insert(word);
      }
    }
  }
  return options;
}

}  // namespace quorvel::testing
