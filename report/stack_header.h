// What every stack's report opens with, stills and video alike: the output,
// the method and its threshold, the alignment and its search, the size.
#pragma once

#include <string>

#include "report/json_text.h"

namespace quorvel {

struct StackHeader {
  std::string output;
  std::string method;  // "mean", "median" or "smart-mean"
  int threshold = 0;   // at the working depth (stills) or in the output's units (video)
  std::string align;   // "none", "shift" or "rows"
  int search = 0;
  int width = 0;
  int height = 0;
};

// The header's members, in the order the reports have always had them.
inline JsonDocument& addStackHeader(JsonDocument& doc, const StackHeader& h) {
  return doc.add("output", h.output)
      .add("method", h.method)
      .add("threshold", h.threshold)
      .add("align", h.align)
      .add("search", h.search)
      .add("width", h.width)
      .add("height", h.height);
}

}  // namespace quorvel
