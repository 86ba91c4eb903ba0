// Reads one capture (a video file or a numbered picture pattern) frame by
// frame in its planar layout, each frame with the small picture that frame
// sync compares.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video/av_support.h"
#include "video/frame_layout.h"
#include "video/picture_run.h"

namespace quorvel::video {

// The first plane (luma, or green) box-averaged to about 128 samples wide,
// on the 8-bit scale, less its own mean so that a capture run a little
// brighter than another still matches.
struct Thumbnail {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

// The bytes the thumbnail of a frame of width x height holds.
int64_t thumbnailBytes(int width, int height);

// Mean absolute difference of two thumbnails of one size, each cell's
// difference capped (on the 8-bit scale) so that dropout streaks count little.
float thumbnailDistance(const Thumbnail& a, const Thumbnail& b);

struct DecodedFrame {
  FramePtr frame;  // in the capture's planar layout
  Thumbnail thumbnail;
  int64_t pts = AV_NOPTS_VALUE;  // in the stream's time base
};

// What a capture may ask of the reader.
struct CaptureLimits {
  int64_t frameBytes = int64_t{1} << 40;   // one frame in its planar layout
  int64_t framePixels = int64_t{1} << 40;  // one frame as its container claims it, before any is decoded
  const char* formats = nullptr;           // the containers taken (FFmpeg's names); null: any
  const char* codecs = nullptr;            // the decoders taken; null: any
  int decodedAhead = 0;                    // frames decoded ahead at most; 0: 16 a decoder
};

class CaptureReader {
 public:
  // Opens and probes `path`; null with the reason when it is not a video, its
  // codec cannot be decoded here or its frames exceed `limits`. `threads`: at
  // most that many decoders side by side (0: the program's workers, up to eight).
  static std::unique_ptr<CaptureReader> open(const std::string& path, std::string& reason, int threads = 0,
                                             const CaptureLimits& limits = {});
  // The same in two steps, so that captures can be probed side by side
  // before the decoders are planned: probe opens and checks the capture
  // (its layout, rate and frame count are known, `limits.decodedAhead`
  // unused); start opens its decoders, `decodedAhead` as in CaptureLimits,
  // false with the reason when they cannot open. No frame is read before.
  static std::unique_ptr<CaptureReader> probe(const std::string& path, std::string& reason,
                                              const CaptureLimits& limits = {});
  bool start(int threads, int decodedAhead, std::string& reason);
  ~CaptureReader();

  const std::string& path() const { return path_; }
  const FrameLayout& layout() const { return layout_; }
  AVFormatContext* container() const { return input_.get(); }
  const AVStream* stream() const { return input_->streams[streamIndex_]; }
  const AVCodecContext* codec() const;
  // The decoders side by side that keep `workers` busy on this capture.
  int usefulDecoders(int workers) const;
  AVRational frameRate() const;
  // Frames in the stream as the container tells them, or an estimate from
  // its duration; 0 when unknown.
  int64_t frameCountHint() const;

  // The next frame; false at the end (`reason` empty) or on a decoding
  // failure (`reason` says why).
  bool next(DecodedFrame& out, std::string& reason);
  // Goes to frame `index` of the capture (counted from its first frame by
  // the timestamps): the container seeks to the keyframe at or before it and
  // only the frames from there on are decoded, the ones before `index`
  // passed over. False at the end (`reason` empty) or on a failure.
  bool seek(int64_t index, std::string& reason);
  // The number of the frame next() gives next.
  int64_t position() const { return position_; }
  // At most `frames` frames (at least 1, no more than as opened) on their
  // way through the decoders from now on.
  void setAhead(int64_t frames);

 private:
  CaptureReader() = default;
  // The frame rate from the first frames' times where FFmpeg could only guess it.
  void measureRate();
  bool nextDecoded(DecodedFrame& out, std::string& reason);
  // Where a pattern's pictures end before its last one, the first missing
  // or unreadable picture of frames [from, to] becomes the reason.
  void tellRunFault(int64_t from, int64_t to, std::string& reason) const;
  bool receive(DecodedFrame& out, std::string& reason, bool& got);
  // Checks a decoded frame and makes it `out`; safe on any thread.
  bool finishFrame(AVFrame& decoded, DecodedFrame& out, std::string& reason) const;
  bool nextFromPool(DecodedFrame& out, std::string& reason);
  // The frame number of a timestamp in the stream's time base.
  int64_t indexOf(int64_t pts) const;
  int64_t packetIndex(const AVPacket& packet);
  // Reads the stream's next packet into packet_ (the one kept back by seek first).
  int readPacket();
  void flushDecoders();
  // Sends `packet` on to the decoders; its frame is passed over when `discard`.
  bool feed(PacketPtr packet, bool discard, std::string& reason);

  // Decoders of their own, as lanes of jobs on the program's workers, for
  // codecs whose frames stand alone: frames decode side by side, handed
  // out in order.
  struct Pool;
  std::unique_ptr<Pool> pool_;

  std::string path_;
  PictureRun run_;  // a picture pattern's numbers, as its folder holds them
  FormatInput input_;
  const AVCodec* decoder_ = nullptr;
  CodecContext codec_;
  int streamIndex_ = -1;
  FrameLayout layout_;
  PacketPtr packet_;
  FramePtr decoded_;
  bool flushed_ = false;
  bool intraOnly_ = false;
  bool slicedOnWorkers_ = false;  // FFV1: each frame's slices run on the workers
  bool drained_ = false;
  int64_t startPts_ = 0;
  int64_t position_ = 0;
  int64_t lastPacketIndex_ = -1;
  PacketPtr keptBack_;          // read by seek, not yet decoded
  int64_t passOverBelow_ = -1;  // frames numbered below this are not handed out
  AVRational measuredRate_{0, 1};
};

// A capture read as its frames are asked for, frames addressed by their
// number in the capture; a pooled reader's decoders work ahead meanwhile.
// The frames kept are those from the first asked for on, in a row; a frame
// asked for that is not kept is decoded again (the reader seeks).
class FrameWindow {
 public:
  // Frames from `first` on (the reader has already passed over `first`).
  FrameWindow(std::unique_ptr<CaptureReader> reader, int64_t first);
  ~FrameWindow();

  // Frame `index`, reading up to it; null past the end or below the frames
  // kept. The frame stays until dropBefore passes it.
  const DecodedFrame* at(int64_t index);
  // Frame `index`'s thumbnail, as at() gives it; for one of the last frames
  // dropBefore passed and then asked for again, the thumbnail kept of it
  // (the frame is read again only when it is asked for itself).
  const Thumbnail* thumbnailAt(int64_t index);
  // Frame `index`'s thumbnail into `out`, reading up to it (or seeking, far
  // ahead or back); its frame is kept only while fewer than `keep` are and
  // it follows them. False past the end.
  bool glance(int64_t index, Thumbnail& out, int64_t keep);
  // Frames before `index` are not asked for again; from it on they are
  // read again where not kept.
  void dropBefore(int64_t index);
  // The frames kept and those on their way through the decoders number at
  // most `frames` from now on (more only where asked for), and readAhead
  // reads no frame from `aheadEnd` on.
  void bound(int64_t frames, int64_t aheadEnd = INT64_MAX);
  // Reads the frame after those kept, so that the decoders go on while the
  // run does other work; false when it did not (the bound is reached, the
  // reader stands elsewhere, or the capture ends there).
  bool readAhead();
  // A decoding failure met, if any.
  std::string failure();
  const CaptureReader& reader() const { return *reader_; }

 private:
  // Reads the reader's next frame; false at the end or on a failure.
  bool readNext(DecodedFrame& frame);
  // Brings the reader to frame `index`: read on when it is a few frames
  // ahead, otherwise seek.
  bool moveTo(int64_t index);
  // The frames kept give way to those dropBefore asked for again, if any
  // (read again from askedFrom_ on).
  void reopenGap();
  const DecodedFrame* atLocked(int64_t index);

  // The thumbnails of the last frames dropBefore passed, with their numbers.
  struct Passed {
    int64_t index = 0;
    Thumbnail thumbnail;
  };

  std::unique_ptr<CaptureReader> reader_;
  std::mutex mutex_;
  std::deque<DecodedFrame> frames_;
  std::deque<Passed> passed_;
  int64_t firstKept_;
  // Frames from here up to firstKept_ may be asked for again: dropBefore
  // went back below the frames kept. They are read again only when asked
  // for (a lost capture looks back a few frames, and seldom needs them).
  int64_t askedFrom_;
  int64_t end_ = INT64_MAX;       // the frames from here on are not there (the end, or a failure)
  int64_t bound_ = INT64_MAX;     // frames kept and on their way at most
  int64_t aheadEnd_ = INT64_MAX;  // readAhead stops here
  std::string failure_;
};

}  // namespace quorvel::video
