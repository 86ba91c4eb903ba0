// Writes three synthetic captures of one slow pan over a sample photograph,
// for the benchmarks and the README's demonstration:
//
//   make-test-captures DIR WIDTH HEIGHT FRAMES PHOTO.bmp [--desync] [--format F] [OTHER.bmp]
//
// DIR/capture1.mkv .. capture3.mkv, FFV1 at 25 frames per second, each with
// its own noise and dropouts; the first has a PCM audio track. With
// --desync, capture 2 starts 4 frames early and drops a frame at 40 % of
// the run, capture 3 starts 3 frames late and repeats one at 70 %, and
// (given OTHER.bmp) shows another programme from 90 % on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "video/synthetic_capture.h"

using namespace quorvel;
using namespace quorvel::video;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: make-test-captures DIR WIDTH HEIGHT FRAMES PHOTO.bmp [--desync] [--format F] [OTHER.bmp]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  bool desync = false;
  AVPixelFormat format = AV_PIX_FMT_YUV422P;
  std::string otherPath;
  for (int i = 6; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--desync") {
      desync = true;
    } else if (arg == "--format" && i + 1 < argc) {
      format = av_get_pix_fmt(argv[++i]);
    } else {
      otherPath = argv[i];
    }
  }
  Surface photo, other;
  Failure failure;
  if (!readBmpFile(argv[5], photo, failure) || (!otherPath.empty() && !readBmpFile(otherPath, other, failure))) {
    std::fprintf(stderr, "make-test-captures: %s\n", englishText(failure).c_str());
    return 3;
  }
  const int drop = frames * 4 / 10, repeat = frames * 7 / 10, change = frames * 9 / 10;
  std::vector<SyntheticCapture> captures;
  for (int k = 0; k < 3; ++k) {
    SyntheticCapture c;
    c.path = dir + "/capture" + std::to_string(k + 1) + ".mkv";
    c.width = width;
    c.height = height;
    c.format = format;
    c.panX = 1;
    c.panY = 0;
    c.dropouts = 0.01;
    c.sceneSpan = frames + 8;
    c.seed = static_cast<uint32_t>(101 + k);
    c.audio = k == 0;
    c.scenes = sceneRun(0, frames);
    if (desync && k == 1) {
      c.scenes = sceneRun(-4, frames + 8);
      c.scenes.erase(c.scenes.begin() + 4 + drop);
    }
    if (desync && k == 2) {
      c.scenes = sceneRun(3, frames + 2);
      c.scenes.insert(c.scenes.begin() + (repeat - 3), repeat - 1);
      if (!otherPath.empty()) c.otherSceneFrom = change;
    }
    captures.push_back(c);
  }
  // One thread per capture.
  std::vector<std::string> reasons(captures.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < captures.size(); ++k) {
    threads.emplace_back(
        [&, k] { writeSyntheticCapture(captures[k], photo, otherPath.empty() ? nullptr : &other, reasons[k]); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < captures.size(); ++k) {
    if (!reasons[k].empty()) {
      std::fprintf(stderr, "make-test-captures: %s: %s\n", captures[k].path.c_str(), reasons[k].c_str());
      return 3;
    }
  }
  return 0;
}
