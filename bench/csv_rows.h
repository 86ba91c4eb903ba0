// The rows of the CSV files the capture maker writes beside its captures
// (truth.csv, machines.csv) and of a frame map: cells split at commas, no
// quoting (none of them quotes), the header line skipped.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::bench {

// `ok` tells whether the file could be opened.
inline std::vector<std::vector<std::string>> csvRows(const std::string& path, bool& ok) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace quorvel::bench
