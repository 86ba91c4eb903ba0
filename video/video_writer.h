// Writes the stacked frames: FFV1 (version 3, slices, slice CRCs) in
// Matroska for `.mkv`, or a numbered picture pattern (`frames/%06d.png`) in
// the pictures' own codec; with the first capture's audio streams copied
// unchanged, in step with the frames' timestamps.
//
// Every file the muxer writes (the Matroska file, each picture of a
// pattern) is a file of the run's set of replacing files, written beside
// its target through a buffer on its descriptor: the run commits them all
// at its end, so the targets keep their earlier files until then.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/replacing_files.h"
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
  int threads = 0;          // at most this many encoders side by side; 0: the program's workers
  int encoders = 0;         // encoders side by side at most (the memory budget's); 0: eight
};

// True for an output path the video writer handles.
bool isVideoOutput(const std::string& path);

class VideoWriter {
 public:
  // The output's files join `files`, which must outlive the writer.
  static std::unique_ptr<VideoWriter> open(const WriterSettings& settings, ReplacingFiles& files, std::string& reason);
  // Whether open() can write such frames (the encoder, its format, its
  // slices), without opening anything.
  static bool check(const WriterSettings& settings, std::string& reason);
  ~VideoWriter();

  // Encodes one frame shown at `pts` (settings.timeBase) for `duration`.
  bool write(AVFrame& frame, int64_t pts, int64_t duration, std::string& reason);
  // Flushes the encoder, copies the audio up to `audioEnd` (settings.timeBase;
  // AV_NOPTS_VALUE for all that is left) and closes the files, complete,
  // for the set's commit.
  bool finish(int64_t audioEnd, std::string& reason);
  // Gives up the set's files: their targets stay as they were.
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

  // The muxer's files.
  struct FileOutput;
  static int muxerOpens(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  static int muxerCloses(AVFormatContext* s, AVIOContext* pb);
  int openFile(const char* path, AVIOContext** pb);
  int closeFile(AVIOContext* pb);
  void noteFailure(const std::string& path, const Failure& failure);
  std::string writeFailure(int code) const;

  WriterSettings settings_;
  ReplacingFiles* files_ = nullptr;
  std::set<std::string> sweptFolders_;  // a pattern's folders rid of killed runs' pictures
  std::string fileFailure_;             // the first file that failed, and why
  bool pattern_ = false;
  AVFormatContext* output_ = nullptr;
  CodecContext encoder_;
  AVStream* videoStream_ = nullptr;
  AVPixelFormat encoderFormat_ = AV_PIX_FMT_NONE;  // the frames are copied to it when it differs
  PacketPtr packet_;
  // Audio copy.
  FormatInput audioInput_;
  std::vector<int> audioMap_;  // input stream -> output stream, -1 for none
  PacketPtr audioPacket_;
  bool audioPending_ = false;
  bool audioEnded_ = false;
  int64_t audioStart_ = AV_NOPTS_VALUE;
  bool headerWritten_ = false;
  // Encoders side by side as lanes on the program's workers, the first being encoder_;
  // their packets go out in frame order.
  struct Encoders;
  std::unique_ptr<Encoders> pool_;
};

}  // namespace quorvel::video
