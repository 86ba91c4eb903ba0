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
//
//   make-test-captures DIR WIDTH HEIGHT FRAMES --tape SAMPLES [--same-machines] [--snow-in N] [--jitter PX]
//
// three playbacks of one made-up tape (pans, a zoom over a sky, a still
// scene, a fade to black, cuts; SAMPLES is the folder of the sample
// photographs) on machines that differ in gain, brightness and the
// picture's place, with line jitter, head switching, a late and an early
// start, drops, a repeat and a second of snow (in capture N, 3 unless
// told; 0: none). DIR/truth.csv tells which scene frame each capture frame
// shows (empty for snow), DIR/machines.csv what each machine adds, and
// DIR/clean.mkv is the tape itself (scene frames 0 .. FRAMES - 1, nothing
// added), to measure a stack's PSNR against.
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
#include "video/synthetic_tape.h"

using namespace quorvel;
using namespace quorvel::video;

namespace {

bool readPicture(const std::string& path, Surface& into) {
  Failure failure;
  if (readBmpFile(path, into, failure)) return true;
  std::fprintf(stderr, "make-test-captures: %s: %s\n", path.c_str(), englishText(failure).c_str());
  return false;
}

// Writes the captures side by side, one thread each.
bool writeAll(const std::vector<SyntheticCapture>& captures, const Surface& photo, const Surface* other) {
  std::vector<std::string> reasons(captures.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < captures.size(); ++k) {
    threads.emplace_back([&, k] { writeSyntheticCapture(captures[k], photo, other, reasons[k]); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < captures.size(); ++k) {
    if (!reasons[k].empty()) {
      std::fprintf(stderr, "make-test-captures: %s: %s\n", captures[k].path.c_str(), reasons[k].c_str());
      return false;
    }
  }
  return true;
}

int makeTape(const std::string& dir, int width, int height, int frames, int argc, char** argv) {
  const std::string samples = argv[6];
  TapePlayback playback;
  for (int i = 7; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--same-machines") {
      playback.machinesDiffer = false;
    } else if (arg == "--snow-in" && i + 1 < argc) {
      playback.snowIn = std::atoi(argv[++i]);
    } else if (arg == "--jitter" && i + 1 < argc) {
      playback.lineJitter = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "make-test-captures: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  TapePictures pictures;
  if (!readPicture(samples + "/astronaut.bmp", pictures.pan) ||
      !readPicture(samples + "/chelsea.bmp", pictures.still) || !readPicture(samples + "/coffee.bmp", pictures.other)) {
    return 3;
  }
  pictures.sky = skyPicture(600, 400);
  const std::vector<Shot> shots = tapeShots(pictures, width, frames);
  std::vector<SyntheticCapture> captures = tapeCaptures(dir, width, height, frames, shots, playback);
  captures.push_back(cleanTape(dir, width, height, frames, shots));
  if (!writeAll(captures, pictures.pan, nullptr)) return 3;
  captures.pop_back();
  // DIR/NAME with its header, or null once told why not.
  const auto csv = [&](const char* name, const char* header) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    if (!f) std::fprintf(stderr, "make-test-captures: cannot write %s/%s\n", dir.c_str(), name);
    if (f) std::fputs(header, f);
    return f;
  };
  std::FILE* machines = csv("machines.csv", "capture,gain,brightness,offset_x,offset_y,line_jitter\n");
  if (!machines) return 3;
  for (size_t k = 0; k < captures.size(); ++k) {
    const SyntheticCapture& c = captures[k];
    std::fprintf(machines, "%zu,%g,%g,%d,%d,%g\n", k + 1, c.gain, c.brightness, c.offsetX, c.offsetY, c.lineJitter);
  }
  if (std::fclose(machines) != 0) return 3;
  std::FILE* truth = csv("truth.csv", "capture,frame,scene\n");
  if (!truth) return 3;
  for (size_t k = 0; k < captures.size(); ++k) {
    for (size_t f = 0; f < captures[k].scenes.size(); ++f) {
      const int s = captures[k].scenes[f];
      if (s == kSnowFrame) {
        std::fprintf(truth, "%zu,%zu,\n", k + 1, f);
      } else {
        std::fprintf(truth, "%zu,%zu,%d\n", k + 1, f, s);
      }
    }
  }
  return std::fclose(truth) == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::string_view(argv[5]) == "--tape") {
    return makeTape(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc, argv);
  }
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: make-test-captures DIR WIDTH HEIGHT FRAMES PHOTO.bmp [--desync] [--format F] [OTHER.bmp]\n"
                 "       make-test-captures DIR WIDTH HEIGHT FRAMES --tape SAMPLES [--same-machines] [--snow-in N] "
                 "[--jitter PX]\n");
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
  return writeAll(captures, photo, otherPath.empty() ? nullptr : &other) ? 0 : 3;
}
