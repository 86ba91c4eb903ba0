// The stills' dropout steps: the captures' first planes, the choice of the
// reference, and the map of the marks.
#pragma once

#include <string>
#include <vector>

#include "stack/dropouts.h"
#include "stack/picture.h"
#include "stack_command/stack_options.h"

namespace quorvel::stack {

// A video's dropout map: `.mkv` or a picture pattern (a still's is one `.png`).
bool dropoutMapIsVideo(const std::string& name);

// What is wrong with the dropout and reference options for these inputs
// (empty when nothing).
std::string dropoutOptionsProblem(const StackJob& job);

// Each picture's first plane: R + G + B (a grey one three times when the
// stack is RGB), at the working depth.
std::vector<LumaSource> lumaSources(const std::vector<Picture>& pictures, int channels, int workingDepth);

// The capture with the fewest dropout samples found in it alone, the lowest
// noise among equals; `why` says so for the report.
struct ReferenceChoice {
  size_t index = 0;
  std::string why;
};
ReferenceChoice chooseReference(const std::vector<LumaSource>& sources, int threshold, int threads);

// The map: at each pixel bit k set where marks' input k (capture captureOf[k] + 1
// on the command line) is marked; 8-bit grey up to 8 captures, 16-bit up to 16.
Picture dropoutMapPicture(const DropoutMarks& marks, const std::vector<size_t>& captureOf, int width, int height);

}  // namespace quorvel::stack
