// Writes the stacked frames: FFV1 (version 3, slices, slice CRCs) in
// Matroska for `.mkv`, or a numbered picture pattern (`frames/%06d.png`) in
// the pictures' own codec; with the first capture's audio streams copied
// unchanged, in step with the frames' timestamps.
//
// A Matroska file is written beside the output under a temporary name and
// renamed once complete, so the output is whole or absent and an existing
// file stays on failure. Pictures of a pattern are written in place and
// removed again on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/av_support.h"
#include "video/frame_layout.h"

namespace quorvel::video {

struct WriterSettings {
  std::string path;                        // `.mkv` or a picture pattern
  FrameLayout layout;                      // of the frames passed to write()
  const AVCodecContext* source = nullptr;  // the first capture's decoder: colour, fields, aspect
  AVRational timeBase{1, 25};              // of the timestamps passed to write()
  AVRational frameRate{25, 1};
  std::string audioFrom;    // the first capture; empty for no audio
  int64_t firstNumber = 1;  // a pattern's first picture number
  int threads = 0;          // encoder threads; 0 takes every core
};

// True for an output path the video writer handles.
bool isVideoOutput(const std::string& path);

class VideoWriter {
 public:
  static std::unique_ptr<VideoWriter> open(const WriterSettings& settings, std::string& reason);
  // Whether open() can write such frames (the encoder, its format, its
  // slices), without opening anything.
  static bool check(const WriterSettings& settings, std::string& reason);
  ~VideoWriter();

  // Encodes one frame shown at `pts` (settings.timeBase) for `duration`.
  bool write(AVFrame& frame, int64_t pts, int64_t duration, std::string& reason);
  // Flushes the encoder, copies the audio up to `audioEnd` (settings.timeBase;
  // AV_NOPTS_VALUE for all that is left) and closes the file under its name.
  bool finish(int64_t audioEnd, std::string& reason);
  // Removes what was written.
  void discard();

  // Audio before this time is left out (a segment after the first).
  void setAudioStart(int64_t pts) { audioStart_ = pts; }

 private:
  VideoWriter();
  bool drainEncoder(std::string& reason);
  bool copyAudioUntil(int64_t pts, std::string& reason);
  bool muxPacket(AVPacket& packet, std::string& reason);
  bool muxEncoded(bool wait, std::string& reason);
  struct EncodeJob;
  bool muxJob(EncodeJob& job, std::string& reason);
  bool writePooled(AVFrame& frame, int64_t pts, int64_t duration, std::string& reason);

  WriterSettings settings_;
  std::string writtenPath_;  // the temporary name, or the pattern
  bool pattern_ = false;
  AVFormatContext* output_ = nullptr;
  CodecContext encoder_;
  AVStream* videoStream_ = nullptr;
  FramePtr converted_;  // the frame in the encoder's format, when it differs
  PacketPtr packet_;
  // Audio copy.
  FormatInput audioInput_;
  std::vector<int> audioMap_;  // input stream -> output stream, -1 for none
  PacketPtr audioPacket_;
  bool audioPending_ = false;
  bool audioEnded_ = false;
  int64_t audioStart_ = AV_NOPTS_VALUE;
  bool headerWritten_ = false;
  int64_t picturesWritten_ = 0;
  // Encoders side by side on threads of their own, the first being encoder_;
  // their packets go out in frame order.
  struct Encoders;
  std::unique_ptr<Encoders> pool_;
};

}  // namespace quorvel::video
