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

// The clean scene frame as full-resolution planes Y, Cb, Cr (or G, B, R) on
// the 8-bit scale.
std::vector<std::vector<double>> scenePlanes(const SyntheticCapture& c, const Surface& photo, int scene, bool rgb) {
  const double travel = c.sceneSpan + 40.0;
  const double scale = std::max({1.0, (c.width + std::abs(c.panX) * travel) / photo.width(),
                                 (c.height + std::abs(c.panY) * travel) / photo.height()});
  const double ox = 20.0 * std::abs(c.panX) + c.panX * scene, oy = 20.0 * std::abs(c.panY) + c.panY * scene;
  std::vector<std::vector<double>> planes(3, std::vector<double>(static_cast<size_t>(c.width) * c.height));
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const Rgb p = photoAt(photo, (x + ox) / scale, (y + oy) / scale);
      const size_t i = static_cast<size_t>(y) * c.width + x;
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
  }
  return planes;
}

FramePtr captureFrame(const SyntheticCapture& c, const FrameLayout& layout, const Surface& photo, const Surface* other,
                      int scene, std::mt19937& random) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(layout.format);
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  const Surface& picture = other && c.otherSceneFrom >= 0 && scene >= c.otherSceneFrom ? *other : photo;
  const std::vector<std::vector<double>> full = scenePlanes(c, picture, scene, rgb);
  FramePtr frame(allocateFrame(layout));
  std::normal_distribution<double> noise(0.0, c.noise);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const double top = (1 << layout.bits) - 1;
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
        if ((p == 0 || rgb) && x * fx >= from && x * fx < to) v = top;
        const int value = static_cast<int>(std::clamp(std::nearbyint(v), 0.0, top));
        if (layout.bits > 8) {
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
      av_packet_rescale_ts(packet.get(), enc->time_base, video->time_base);
      av_interleaved_write_frame(out, packet.get());
    }
  };
  for (size_t i = 0; i < c.scenes.size(); ++i) {
    FramePtr frame = captureFrame(c, layout, photo, other, c.scenes[i], random);
    AVFrame* send = frame.get();
    if (packed) {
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
        const double t = (static_cast<double>(i) * kSamples + k) / 48000.0;
        s[2 * k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        s[2 * k + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300 + 10 * c.scenes[i]) * t));
      }
      packet->pts = packet->dts = static_cast<int64_t>(i) * kSamples;
      packet->duration = kSamples;
      packet->stream_index = audio->index;
      av_packet_rescale_ts(packet.get(), AVRational{1, 48000}, audio->time_base);
      av_interleaved_write_frame(out, packet.get());
    }
    frames.push_back(std::move(frame));
  }
  avcodec_send_frame(enc.get(), nullptr);
  drain();
  av_write_trailer(out);
  if (out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  return frames;
}

bool patchBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes;
  {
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
