// Stacks captures by their mean, aligned by one shift each, leaving out the
// pixels their true dropout masks mark (any value but 0) and filling where
// every capture lost the pixel: what the dropout detection is measured against.
//   stack-with-masks OUTPUT CAPTURE MASK [CAPTURE MASK ...]
#include <cstdio>
#include <string>
#include <vector>

#include "pictures/picture_files.h"
#include "stack/dropouts.h"

int main(int argc, char** argv) {
  using namespace quorvel::stack;
  if (argc < 4 || argc % 2 != 0) {
    std::fputs("usage: stack-with-masks OUTPUT CAPTURE MASK [CAPTURE MASK ...]\n", stderr);
    return 2;
  }
  const size_t n = static_cast<size_t>(argc - 2) / 2;
  std::vector<Picture> captures(n), masks(n);
  std::string reason;
  for (size_t i = 0; i < n; ++i) {
    for (auto [picture, name] : {std::pair{&captures[i], argv[2 + 2 * i]}, std::pair{&masks[i], argv[3 + 2 * i]}}) {
      if (!readPicture(name, *picture, reason)) {
        std::fprintf(stderr, "stack-with-masks: %s: %s\n", name, reason.c_str());
        return 3;
      }
    }
  }
  const int w = captures[0].width(), h = captures[0].height(), channels = captures[0].channels();
  std::vector<InputShift> shifts(n);
  const ShiftEstimator estimator(captures[0].plane(1), 16);
  for (size_t i = 1; i < n; ++i) {
    const Shift s = estimator.estimate(captures[i].plane(1));
    shifts[i].dx = s.dx;
    shifts[i].dy = s.dy;
  }
  // Each mask in the first capture's places: its pixel (x + dx, y + dy) is the target's (x, y).
  DropoutMarks marks(static_cast<int>(n), h);
  for (size_t i = 0; i < n; ++i) {
    std::vector<DropoutRun> runs;
    for (int y = 0; y < h; ++y) {
      const int sy = y + shifts[i].dy;
      if (sy < 0 || sy >= h) continue;
      const PlaneView m = masks[i].plane(0);
      for (int x = 0; x < w;) {
        const int sx = x + shifts[i].dx;
        if (sx < 0 || sx >= w || m.sample(sx, sy) == 0) {
          ++x;
          continue;
        }
        int e = x;
        while (e < w && e + shifts[i].dx < w && m.sample(e + shifts[i].dx, sy) != 0) ++e;
        runs.push_back({y, x, e});
        x = e;
      }
    }
    marks.setRuns(static_cast<int>(i), std::move(runs));
  }
  Picture result = Picture::allocate(w, h, channels, captures[0].depth());
  std::vector<PlaneView> views(n);
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < n; ++i) views[i] = captures[i].plane(c);
    StackOptions options;
    options.shifts = shifts;
    options.dropouts = &marks;
    stackPlanes(result.target(c), views, options);
  }
  const DropoutMarks holes = dropoutHoles(marks, w, shifts);
  for (int c = 0; c < channels; ++c) fillHoles(result.target(c), holes);
  if (!writePicture(argv[1], result, formatOfName(argv[1]), reason)) {
    std::fprintf(stderr, "stack-with-masks: %s: %s\n", argv[1], reason.c_str());
    return 3;
  }
  return 0;
}
