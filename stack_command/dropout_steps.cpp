/*
 * Checks the dropout options of a job, wraps its pictures as sources for the detector, picks the
 * reference capture by running the detector on each one alone, and draws the resulting marks as a
 * picture of bit masks. The option check limits a map to 16 captures, which is what lets the map
 * fit a 16-bit sample.
 */
#include "stack_command/dropout_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pictures/picture_files.h"
#include "video/picture_pattern.h"

namespace quorvel::stack {

bool dropoutMapIsVideo(const std::string& name) {
  // The size test must come first, because a shorter name would wrap the start position. The
  // ending is matched case-sensitively.
  return video::isPicturePattern(name) || (name.size() >= 4 && name.compare(name.size() - 4, 4, ".mkv") == 0);
}

std::string dropoutOptionsProblem(const StackJob& job) {
  const size_t n = job.inputs.size();
  // Without detection these options would have no effect, so they are refused; a threshold of 0
  // counts as not given.
  if (!job.detectDropouts) {
    if (!job.dropoutMap.empty()) return "--dropout-map needs --dropouts detect";
    if (job.dropoutThreshold != 0) return "--dropout-threshold needs --dropouts detect";
  }
  if (!job.dropoutMap.empty()) {
    if (formatOfName(job.dropoutMap) != PictureFormat::png && !dropoutMapIsVideo(job.dropoutMap)) {
      return "--dropout-map writes PNG: its name should end in .png (for videos also .mkv or a picture pattern)";
    }
    if (n > 16) return "--dropout-map holds at most 16 captures, not " + std::to_string(n);
  }
  if (job.reference > static_cast<int>(n)) {
    return "--reference " + std::to_string(job.reference) + ": there are only " + std::to_string(n) + " inputs";
  }
  return {};
}

std::vector<LumaSource> lumaSources(const std::vector<Picture>& pictures, int channels, int workingDepth) {
  std::vector<LumaSource> out(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    out[i].count = channels;
    for (int c = 0; c < channels; ++c) out[i].planes[static_cast<size_t>(c)] = p.plane(c);
    // 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535.
    out[i].scale = workingDepth == 16 && p.depth() == 8 ? 257 : 1;
  }
  return out;
}

// Needs at least one source, since entry 0 is read as the first candidate; each source costs a
// full detection run.
ReferenceChoice chooseReference(const std::vector<LumaSource>& sources, int threshold, int threads) {
  std::vector<uint64_t> samples(sources.size());
  std::vector<double> noise(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    DropoutDetection alone;
    DropoutOptions options;
    options.threshold = threshold;
    options.threads = threads;
    // The span holds one source, so its results are at index 0 whatever i is.
    detectDropouts(std::span<const LumaSource>(&sources[i], 1), options, alone);
    samples[i] = alone.marks.samples(0);
    noise[i] = alone.noise[0];
  }
  size_t best = 0;
  for (size_t i = 1; i < sources.size(); ++i) {
    // Strict comparisons leave the earliest capture in place when samples and noise are both
    // equal.
    if (samples[i] < samples[best] || (samples[i] == samples[best] && noise[i] < noise[best])) best = i;
  }
  char why[160];
  std::snprintf(why, sizeof why, "fewest dropout samples (%llu) and then the lowest noise (%.2f)",
                static_cast<unsigned long long>(samples[best]), noise[best]);
  return {best, why};
}

Picture dropoutMapPicture(const DropoutMarks& marks, const std::vector<size_t>& captureOf, int width, int height) {
  const int depth = captureOf.size() <= 8 ? 8 : 16;
  Picture map = Picture::allocate(width, height, 1, depth);
  for (int y = 0; y < height; ++y) {
    // Cleared first because the marks below are ORed into what is already there.
    if (depth == 8) {
      std::memset(map.row8(0, y), 0, static_cast<size_t>(width));
    } else {
      std::fill(map.row16(0, y), map.row16(0, y) + width, uint16_t{0});
    }
  }
  for (int k = 0; k < marks.inputs(); ++k) {
    // The bit follows the capture's number, not its place in marks: with captureOf {2, 0, 1},
    // input 0 sets bit 2, value 4. ORing lets captures marked at the same pixel share it.
    const unsigned bit = 1u << captureOf[static_cast<size_t>(k)];
    for (const DropoutRun& r : marks.runs(k)) {
      for (int x = r.x0; x < r.x1; ++x) {
        if (depth == 8) {
          map.row8(0, r.y)[x] = static_cast<uint8_t>(map.row8(0, r.y)[x] | bit);
        } else {
          map.row16(0, r.y)[x] = static_cast<uint16_t>(map.row16(0, r.y)[x] | bit);
        }
      }
    }
  }
  return map;
}

}  // namespace quorvel::stack
