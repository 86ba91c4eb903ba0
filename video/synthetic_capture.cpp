/*
 * Renders a made-up capture from a photo, encodes it to a file and returns the frames as they were
 * before encoding. For each scene number, captureFrame() draws a clean scene or snow on
 * full-resolution planes, lets applyMachine() shift and relevel them, then averages them down to
 * the layout while adding noise and dropout streaks. writeSyntheticCapture() sends the result
 * through FFmpeg, with optional generated sound. Two random generators run through the whole
 * capture, so the order of draws decides the result.
 */
#include "video/synthetic_capture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "raster/color_value.h"
#include "video/frame_layout.h"

namespace quorvel::video {
namespace {

struct Rgb {
  double r, g, b;
};

// Bilinear sample, with points outside held at the edge. The 1.001 keeps x0 + 1 inside: at width
// 100, x stops at 98.999, so the columns read are 98 and 99. The photo must be at least 2 pixels
// each way.
Rgb photoAt(const Surface& photo, double x, double y) {
  x = std::clamp(x, 0.0, photo.width() - 1.001);
  y = std::clamp(y, 0.0, photo.height() - 1.001);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  Rgb out{0, 0, 0};
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      const Channels c = splitChannels(photo.row(y0 + dy)[x0 + dx]);
      out.r += w * c.red;
      out.g += w * c.green;
      out.b += w * c.blue;
    }
  }
  return out;
}

// Plane order is G, B, R, as in FFmpeg's planar RGB formats. In the other branch white (255, 255,
// 255) gives 235, 128, 128 and black gives 16, 128, 128.
void toPlanes(std::vector<std::vector<double>>& planes, size_t i, const Rgb& p, bool rgb) {
  if (rgb) {
    planes[0][i] = p.g;
    planes[1][i] = p.b;
    planes[2][i] = p.r;
  } else {  // BT.601, studio range
    planes[0][i] = 16 + (65.481 * p.r + 128.553 * p.g + 24.966 * p.b) / 255;
    planes[1][i] = 128 + (-37.797 * p.r - 74.203 * p.g + 112.0 * p.b) / 255;
    planes[2][i] = 128 + (112.0 * p.r - 93.786 * p.g - 18.214 * p.b) / 255;
  }
}

// The shot that shows scene frame `scene`, and the frame within it.
std::pair<const Shot*, int> shotAt(const std::vector<Shot>& shots, int scene) {
  // Scenes before the start keep their negative frame number, so the first shot's motion runs on
  // backwards. The list must not be empty.
  if (scene < 0) return {&shots.front(), scene};
  for (const Shot& shot : shots) {
    if (scene < shot.frames) return {&shot, scene};
    scene -= shot.frames;
  }
  // With shots of 10 and 5 frames, scene 17 leaves 2 here and becomes frame 7 of the second shot,
  // its motion carried on past its end.
  return {&shots.back(), shots.back().frames + scene};
}

// The clean scene frame as full-resolution planes Y, Cb, Cr (or G, B, R) on
// the 8-bit scale.
std::vector<std::vector<double>> scenePlanes(const SyntheticCapture& c, const Surface& photo, int scene, bool rgb) {
  std::vector<std::vector<double>> planes(3, std::vector<double>(static_cast<size_t>(c.width) * c.height));
  if (!c.shots.empty()) {
    const auto [shot, f] = shotAt(c.shots, scene);
    const Surface& picture = shot->picture ? *shot->picture : photo;
    const double zoom = shot->zoom * std::pow(shot->zoomStep, f);
    const double cx = shot->x + shot->dx * f, cy = shot->y + shot->dy * f;
    // The fade is linear and held at both ends: from 0 to 1 over 5 frames, frame 2 gets 0.5. A
    // one-frame shot takes fadeFrom, which avoids dividing by zero.
    const double light = shot->frames > 1 ? shot->fadeFrom + (shot->fadeTo - shot->fadeFrom) *
                                                                 std::clamp(f, 0, shot->frames - 1) / (shot->frames - 1)
                                          : shot->fadeFrom;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        Rgb p = photoAt(picture, cx + (x - c.width / 2.0) / zoom, cy + (y - c.height / 2.0) / zoom);
        p = Rgb{p.r * light, p.g * light, p.b * light};
        toPlanes(planes, static_cast<size_t>(y) * c.width + x, p, rgb);
      }
    }
    return planes;
  }
  // Without shots the photo pans. It is enlarged only as far as the picture plus its travel needs:
  // panX 2 and sceneSpan 100 ask for 280 extra pixels, scene 0 starts 40 in and scene 100 at 240.
  const double travel = c.sceneSpan + 40.0;
  const double scale = std::max({1.0, (c.width + std::abs(c.panX) * travel) / photo.width(),
                                 (c.height + std::abs(c.panY) * travel) / photo.height()});
  const double ox = 20.0 * std::abs(c.panX) + c.panX * scene, oy = 20.0 * std::abs(c.panY) + c.panY * scene;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      toPlanes(planes, static_cast<size_t>(y) * c.width + x, photoAt(photo, (x + ox) / scale, (y + oy) / scale), rgb);
    }
  }
  return planes;
}

// Snow: what a machine that lost tracking shows, noise with a streak along
// each line and no picture.
std::vector<std::vector<double>> snowPlanes(const SyntheticCapture& c, bool rgb, std::mt19937& random) {
  std::vector<std::vector<double>> planes(3, std::vector<double>(static_cast<size_t>(c.width) * c.height));
  std::uniform_real_distribution<double> level(16.0, 235.0);
  for (int y = 0; y < c.height; ++y) {
    double v = level(random);
    for (int x = 0; x < c.width; ++x) {
      v = 0.6 * v + 0.4 * level(random);
      const size_t i = static_cast<size_t>(y) * c.width + x;
      planes[0][i] = v;
      planes[1][i] = rgb ? v : 128.0;
      planes[2][i] = rgb ? v : 128.0;
    }
  }
  return planes;
}

// True when applyMachine() would leave the planes as they are and can be skipped. A new machine
// setting must be tested here too, or it has no effect when used alone.
bool addsNothing(const SyntheticCapture& c) {
  return c.gain == 1.0 && c.brightness == 0.0 && c.offsetX == 0 && c.offsetY == 0 && c.lineJitter == 0.0 &&
         c.headSwitchRows == 0;
}

// What the playback machine does to the clean planes: the picture moved
// aside, each line wobbling sideways, the bottom lines torn, the levels
// changed.
void applyMachine(const SyntheticCapture& c, std::vector<std::vector<double>>& planes, bool rgb, std::mt19937& random) {
  const int w = c.width, h = c.height;
  std::vector<double> lineShift(static_cast<size_t>(h), 0.0);
  if (c.lineJitter > 0) {
    // A random walk smoothed over some lines, scaled to the wanted size.
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> raw(static_cast<size_t>(h));
    for (double& r : raw) r = step(random);
    constexpr int kSmooth = 6;
    for (int y = 0; y < h; ++y) {
      double sum = 0;
      int count = 0;
      for (int k = std::max(0, y - kSmooth); k <= std::min(h - 1, y + kSmooth); ++k, ++count) sum += raw[k];
      // The sum of count unit draws has a deviation of sqrt(count), so this division gives lines
      // near the top and bottom, with fewer neighbours, the same size of wobble as the rest.
      lineShift[static_cast<size_t>(y)] =
          std::clamp(c.lineJitter * sum / std::sqrt(count), -2 * c.lineJitter, 2 * c.lineJitter);
    }
  }
  // The tear grows downwards on top of the wobble: with 3 rows of 480, rows 477, 478 and 479 shift
  // by 6, 12 and 18 pixels.
  for (int y = std::max(0, h - c.headSwitchRows); y < h; ++y) {
    lineShift[static_cast<size_t>(y)] += 6.0 * (y - (h - c.headSwitchRows) + 1);
  }
  const double black[3] = {rgb ? 0.0 : 16.0, rgb ? 0.0 : 128.0, rgb ? 0.0 : 128.0};
  for (int p = 0; p < 3; ++p) {
    // A copy, since the plane is overwritten while its old values are still being read.
    const std::vector<double> in = planes[p];
    for (int y = 0; y < h; ++y) {
      const int sy = y - c.offsetY;
      for (int x = 0; x < w; ++x) {
        const double sx = x - c.offsetX - lineShift[static_cast<size_t>(y)];
        // Each output pixel looks up its source, so a positive shift moves the picture right.
        // floor() matters left of the picture: -0.5 must give column -1, not 0, and so stay black.
        const int x0 = static_cast<int>(std::floor(sx));
        const double fx = sx - x0;
        double v = black[p];
        if (sy >= 0 && sy < h && x0 >= 0 && x0 + 1 < w) {
          const double* row = &in[static_cast<size_t>(sy) * w];
          v = row[x0] * (1 - fx) + row[x0 + 1] * fx;
        } else if (sy >= 0 && sy < h && x0 == w - 1 && fx == 0.0) {
          // The last column has no right neighbour but needs none at a whole position; otherwise
          // an unshifted line would lose it to black.
          v = in[static_cast<size_t>(sy) * w + x0];
        }
        // Gain works around black, so black itself moves only by the brightness: luma 100 at gain
        // 1.1 and brightness 5 becomes 16 + 92.4 + 5 = 113.4. Chroma is left alone.
        if (p == 0 || rgb) v = black[p] + c.gain * (v - black[p]) + c.brightness;
        planes[p][static_cast<size_t>(y) * w + x] = v;
      }
    }
  }
}

// Snow and the machine's wobble draw from `machine`, streaks and noise from `random`.
FramePtr captureFrame(const SyntheticCapture& c, const FrameLayout& layout, const Surface& photo, const Surface* other,
                      int scene, std::mt19937& random, std::mt19937& machine) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(layout.format);
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  const Surface& picture = other && c.otherSceneFrom >= 0 && scene >= c.otherSceneFrom ? *other : photo;
  std::vector<std::vector<double>> full =
      scene == kSnowFrame ? snowPlanes(c, rgb, machine) : scenePlanes(c, picture, scene, rgb);
  if (!addsNothing(c)) applyMachine(c, full, rgb, machine);
  FramePtr frame(allocateFrame(layout));
  std::normal_distribution<double> noise(0.0, c.noise);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const double top = (1 << layout.bits) - 1;
  // Planes and noise are on the 8-bit scale; at 10 bits one step becomes 1023 / 255, about 4.01.
  const double unit = top / 255.0;
  // Streaks: rows of the first plane turned white over a stretch.
  std::vector<std::pair<int, int>> streaks(static_cast<size_t>(c.height), {0, 0});
  for (int y = 0; y < c.height; ++y) {
    if (chance(random) < c.dropouts) {
      const int length = c.width / 8 + static_cast<int>(chance(random) * c.width / 3);
      const int from = static_cast<int>(chance(random) * (c.width - length));
      streaks[static_cast<size_t>(y)] = {from, from + length};
    }
  }
  for (int p = 0; p < layout.planes; ++p) {
    const int fx = c.width / layout.width[p], fy = c.height / layout.height[p];
    for (int y = 0; y < layout.height[p]; ++y) {
      for (int x = 0; x < layout.width[p]; ++x) {
        double v = 0;
        for (int sy = 0; sy < fy; ++sy) {
          for (int sx = 0; sx < fx; ++sx) v += full[p][static_cast<size_t>(y * fy + sy) * c.width + x * fx + sx];
        }
        v = v / (fx * fy) * unit + noise(random) * unit;
        const auto [from, to] = streaks[static_cast<size_t>(y * fy)];
        // Streaks are held in full-resolution columns, hence x * fx. Chroma planes keep their
        // values.
        if ((p == 0 || rgb) && x * fx >= from && x * fx < to) v = top;
        const int value = static_cast<int>(std::clamp(std::nearbyint(v), 0.0, top));
        if (layout.bits > 8) {
          // linesize is in bytes, so the row is found before the cast. highBits is ORed in after
          // the clamp and also shows in the returned frames.
          reinterpret_cast<uint16_t*>(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p])[x] =
              static_cast<uint16_t>(value | c.highBits);
        } else {
          frame->data[p][static_cast<ptrdiff_t>(y) * frame->linesize[p] + x] = static_cast<uint8_t>(value);
        }
      }
    }
  }
  return frame;
}

}  // namespace

std::vector<int> sceneRun(int first, int count) {
  std::vector<int> scenes;
  for (int i = 0; i < count; ++i) scenes.push_back(first + i);
  return scenes;
}

// Sets up muxer, encoder, streams and header in that order, then encodes one frame per scene. The
// failures tested below return an empty list and set reason; an empty c.scenes also returns one,
// with reason untouched.
std::vector<FramePtr> writeSyntheticCapture(const SyntheticCapture& c, const Surface& photo, const Surface* other,
                                            std::string& reason) {
  std::vector<FramePtr> frames;
  av_log_set_level(AV_LOG_ERROR);
  const FrameLayout layout = planarLayoutFor(c.format, c.width, c.height);
  const bool pattern = isPicturePattern(c.path);
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, pattern ? "image2" : nullptr, c.path.c_str()) < 0) {
    reason = "no muxer for " + c.path;
    return {};
  }
  const AVCodecID codecId =
      pattern ? av_guess_codec(out->oformat, nullptr, c.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO) : c.codec;
  const AVCodec* codec = avcodec_find_encoder(codecId);
  CodecContext enc(avcodec_alloc_context3(codec));
  enc->width = c.width;
  enc->height = c.height;
  enc->time_base = av_inv_q(c.rate);
  enc->framerate = c.rate;
  // A picture codec takes the packed form of the planes.
  const AVPixelFormat encoderFormat = encoderFormatFor(*codec, layout);
  enc->pix_fmt = encoderFormat;
  // Must be set before avcodec_open2(), which is when the encoder prepares its extradata.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (codecId == AV_CODEC_ID_FFV1) av_dict_set(&options, "level", "3", 0);
  int r = avcodec_open2(enc.get(), codec, &options);
  av_dict_free(&options);
  if (r < 0) {
    reason = "encoder: " + avErrorText(r);
    avformat_free_context(out);
    return {};
  }
  AVStream* video = avformat_new_stream(out, nullptr);
  avcodec_parameters_from_context(video->codecpar, enc.get());
  video->time_base = enc->time_base;
  AVStream* audio = nullptr;
  if (c.audio) {
    audio = avformat_new_stream(out, nullptr);
    AVCodecParameters* a = audio->codecpar;
    a->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codec_id = AV_CODEC_ID_PCM_S16LE;
    a->sample_rate = 48000;
    av_channel_layout_default(&a->ch_layout, 2);
    a->format = AV_SAMPLE_FMT_S16;
    a->bits_per_coded_sample = 16;
    a->block_align = 4;
    audio->time_base = AVRational{1, 48000};
  }
  if (!(out->oformat->flags & AVFMT_NOFILE) && avio_open(&out->pb, c.path.c_str(), AVIO_FLAG_WRITE) < 0) {
    reason = "cannot write " + c.path;
    avformat_free_context(out);
    return {};
  }
  if (avformat_write_header(out, nullptr) < 0) {
    reason = "cannot write the header of " + c.path;
    avformat_free_context(out);
    return {};
  }
  std::mt19937 random(c.seed);
  std::mt19937 machine(c.seed ^ 0x5eed5eedu);  // the machine's own draws leave the noise as it was
  PacketPtr packet(av_packet_alloc());
  FramePtr packed;
  if (encoderFormat != c.format) {
    FrameLayout l = layout;
    l.format = encoderFormat;
    packed.reset(allocateFrame(l));
  }
  const auto drain = [&] {
    while (avcodec_receive_packet(enc.get(), packet.get()) == 0) {
      packet->stream_index = video->index;
      // avformat_write_header() may have replaced the stream's time base, so timestamps are
      // converted from the encoder's.
      av_packet_rescale_ts(packet.get(), enc->time_base, video->time_base);
      // Takes over the packet's reference and leaves it blank, so the one packet serves again for
      // video and audio.
      av_interleaved_write_frame(out, packet.get());
    }
  };
  for (size_t i = 0; i < c.scenes.size(); ++i) {
    FramePtr frame = captureFrame(c, layout, photo, other, c.scenes[i], random, machine);
    AVFrame* send = frame.get();
    if (packed) {
      // The encoder may still hold the last frame sent; this gives packed a buffer of its own
      // before it is overwritten.
      av_frame_make_writable(packed.get());
      copyComponents(*packed, *frame);
      send = packed.get();
    }
    send->pts = static_cast<int64_t>(i);
    avcodec_send_frame(enc.get(), send);
    drain();
    if (audio) {
      constexpr int kSamples = 1920;  // 40 ms at 48 kHz
      av_new_packet(packet.get(), kSamples * 4);
      int16_t* s = reinterpret_cast<int16_t*>(packet->data);
      for (int k = 0; k < kSamples; ++k) {
        // Time runs on from the start of the capture, so the left tone has no break between
        // packets. The right tone tells the scene: 350 Hz for scene 5, and 300 Hz for negative
        // ones.
        const double t = (static_cast<double>(i) * kSamples + k) / 48000.0;
        s[2 * k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        s[2 * k + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300 + 10 * std::max(0, c.scenes[i])) * t));
      }
      packet->pts = packet->dts = static_cast<int64_t>(i) * kSamples;
      packet->duration = kSamples;
      packet->stream_index = audio->index;
      av_packet_rescale_ts(packet.get(), AVRational{1, 48000}, audio->time_base);
      av_interleaved_write_frame(out, packet.get());
    }
    frames.push_back(std::move(frame));
  }
  // A null frame flushes the encoder; packets it held back must be written before the trailer.
  avcodec_send_frame(enc.get(), nullptr);
  drain();
  av_write_trailer(out);
  if (out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  return frames;
}

// Reports whether `from` was found; the file is rewritten either way. Equal lengths keep the other
// bytes at their offsets.
bool patchBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes;
  {
    // The block closes the reader before the same file is truncated for writing.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool changed = false;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    changed = true;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return changed;
}

}  // namespace quorvel::video
