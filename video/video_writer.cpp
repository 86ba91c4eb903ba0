/*
 * Encodes frames on several encoders at once and muxes their packets in frame order, interleaved
 * with audio copied from another input. open() picks the encoder, starts the pool and writes the
 * header; write() posts each frame as a job and muxes the jobs already done; finish() waits for
 * the rest, then writes the trailer and closes. Encoding touches just a worker and its job, while
 * muxing, audio and failure state stay on the calling thread. Output bytes go through FileOutput
 * into a ReplacingFiles set, which is discarded when a writer is destroyed before finish()
 * succeeds.
 */
#include "video/video_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/os.h"
#include "raster/row_bands.h"
#include "video/codec_slices.h"
#include "video/ordered_jobs.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

// Lowers s but not tail, so tail must be given in lower case; "A.MKV" then matches ".mkv".
bool endsWith(const std::string& s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  }
  return true;
}

// FFV1's slice count must be h x v with v <= h < 2v, each slice neither
// too small nor too large for the encoder; 24 (6 x 4) suits SD.
int preferredSlices(int width, int height) { return width * height >= 320 * 240 ? 24 : 4; }

// Finds out by a trial open whether the encoder takes this size, format and slice count. Level,
// slicecrc and slices are the ones open() sets, so the trial asks for the same thing.
bool opensWith(const AVCodec& codec, int width, int height, AVPixelFormat format, int slices) {
  CodecContext context(avcodec_alloc_context3(&codec));
  if (!context) return false;
  context->width = width;
  context->height = height;
  context->pix_fmt = format;
  context->time_base = AVRational{1, 25};
  context->thread_count = 1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "level", "3", 0);
  av_dict_set(&options, "slicecrc", "1", 0);
  av_dict_set_int(&options, "slices", slices, 0);
  const int opened = avcodec_open2(context.get(), &codec, &options);
  av_dict_free(&options);
  return opened >= 0;
}

// The slice count the encoder takes for these frames: the preferred one,
// else the nearest it takes, more slices first (large frames need them);
// 0 when there is none.
int ffv1Slices(const AVCodec& codec, int width, int height, AVPixelFormat format) {
  const int preferred = preferredSlices(width, height);
  if (opensWith(codec, width, height, format, preferred)) return preferred;
  // Lists the products h x v with v up to 32: once sorted and rid of repeats, 1, 4, 6, 9, 12, 15,
  // 16, 20, 24, 25, 28, 30 and so on.
  std::vector<int> counts;
  for (int v = 1; v <= 32; ++v) {
    for (int h = v; h < 2 * v; ++h) counts.push_back(h * v);
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  const auto above = std::upper_bound(counts.begin(), counts.end(), preferred);
  for (auto c = above; c != counts.end(); ++c) {
    if (opensWith(codec, width, height, format, *c)) return *c;
  }
  // A reverse iterator made from `above` starts at the element just before it, so for a preferred
  // 24 the walk meets 24 itself, already tried and skipped, then 20, 16, 15 and down to 1.
  for (auto c = std::make_reverse_iterator(above); c != counts.rend(); ++c) {
    if (*c != preferred && opensWith(codec, width, height, format, *c)) return *c;
  }
  return 0;
}

// The encoder for the output's frames, its format and (FFV1) slice count.
struct EncoderChoice {
  AVCodecID id = AV_CODEC_ID_NONE;
  const AVCodec* codec = nullptr;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int slices = 0;
};

bool chooseEncoder(const WriterSettings& settings, const AVOutputFormat* muxer, EncoderChoice& choice,
                   std::string& reason) {
  choice.id = isPicturePattern(settings.path)
                  ? av_guess_codec(muxer, nullptr, settings.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
                  : AV_CODEC_ID_FFV1;
  choice.codec = avcodec_find_encoder(choice.id);
  if (!choice.codec) {
    reason = "no encoder here for pictures named like " + settings.path;
    return false;
  }
  choice.format = encoderFormatFor(*choice.codec, settings.layout);
  if (choice.format == AV_PIX_FMT_NONE) {
    reason = std::string(choice.codec->name) + " cannot hold " + formatName(settings.layout.format) + " frames";
    return false;
  }
  if (choice.id == AV_CODEC_ID_FFV1) {
    const int w = settings.layout.width[0], h = settings.layout.height[0];
    choice.slices = ffv1Slices(*choice.codec, w, h, choice.format);
    if (choice.slices == 0) {
      reason = "FFV1 cannot hold frames of " + std::to_string(w) + "x" + std::to_string(h) + " " +
               formatName(settings.layout.format);
      return false;
    }
  }
  return true;
}

int errorCode(const Failure& failure) {
  return AVERROR(failure.kind == FailureKind::systemError ? failure.systemError : EIO);
}

// The muxer's buffer: Matroska's clusters pass through it whole.
constexpr int kFileBuffer = 256 << 10;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using MuxedBytes = const uint8_t*;
#else
using MuxedBytes = uint8_t*;
#endif

}  // namespace

// A file of the set as the muxer sees it: bytes at a position it may move
// back (Matroska goes back to its header and cues at the end).
struct VideoWriter::FileOutput {
  VideoWriter* writer = nullptr;
  ReplacingFile* file = nullptr;
  int64_t position = 0;
  // The furthest end written so far. Going back to rewrite the header lowers `position` but leaves
  // this as it is, so AVSEEK_SIZE and SEEK_END still count from the real end.
  int64_t size = 0;

  // The muxer gets just an error code back, so the path and cause are kept through noteFailure()
  // for writeFailure() to report. Writing 50 bytes at position 100 of a 500-byte file moves the
  // position to 150 and leaves the file's size at 500.
  static int write(void* opaque, MuxedBytes data, int size) {
    FileOutput& out = *static_cast<FileOutput*>(opaque);
    Failure failure;
    if (!out.file->writeAt(data, static_cast<size_t>(size), static_cast<uint64_t>(out.position), failure)) {
      out.writer->noteFailure(out.file->target().string(), failure);
      return errorCode(failure);
    }
    out.position += size;
    out.size = std::max(out.size, out.position);
    return size;
  }

  // Moves the position without touching the file, since writeAt() takes an explicit offset.
  // AVSEEK_SIZE is a query and leaves the position alone; with 1000 bytes written, SEEK_END and
  // -100 give 900. A result below zero is refused before the position changes.
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    FileOutput& out = *static_cast<FileOutput*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return out.size;
      case SEEK_SET: break;
      case SEEK_CUR: offset += out.position; break;
      case SEEK_END: offset += out.size; break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    out.position = offset;
    return offset;
  }
};

int VideoWriter::muxerOpens(AVFormatContext* s, AVIOContext** pb, const char* url, int, AVDictionary**) {
  return static_cast<VideoWriter*>(s->opaque)->openFile(url, pb);
}

int VideoWriter::muxerCloses(AVFormatContext* s, AVIOContext* pb) {
  return static_cast<VideoWriter*>(s->opaque)->closeFile(pb);
}

int VideoWriter::openFile(const char* path, AVIOContext** pb) {
  const fs::path target(path);
  ReplacingFile::StaleFiles stale = ReplacingFile::StaleFiles::sweep;
  if (pattern_) {
    // One pass over a folder for all the pictures killed runs left there.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (sweptFolders_.insert(folder.string()).second) {
      const std::string names = fs::path(settings_.path).filename().string();
      removeStalePartialFiles(folder, [&](std::string_view name) { return matchesPicturePattern(name, names); });
    }
    stale = ReplacingFile::StaleFiles::swept;
  }
  Failure failure;
  ReplacingFile* file = files_->add(target, failure, stale);
  if (!file) {
    noteFailure(path, failure);
    return errorCode(failure);
  }
  auto out = std::make_unique<FileOutput>();
  out->writer = this;
  out->file = file;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBuffer));
  AVIOContext* context =
      buffer ? avio_alloc_context(buffer, kFileBuffer, 1, out.get(), nullptr, FileOutput::write, FileOutput::seek)
             : nullptr;
  if (!context) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  out.release();  // the context's until closeFile
  *pb = context;
  return 0;
}

// Undoes openFile(): takes back the FileOutput, flushes, frees the context and closes the file.
// The context is gone on return, so callers must drop their own pointer to it. A null pb, as a
// pattern's output_->pb is, counts as success.
int VideoWriter::closeFile(AVIOContext* pb) {
  if (!pb) return 0;
  std::unique_ptr<FileOutput> out(static_cast<FileOutput*>(pb->opaque));
  // The flush calls FileOutput::write, so `out` must still be alive, and pb->error is read after
  // it but before the context is freed.
  avio_flush(pb);
  int result = pb->error;
  // FFmpeg may have replaced the buffer given at the start, so the context's current one is freed;
  // avio_context_free does not do it.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  Failure failure;
  if (result >= 0 && !out->file->close(failure)) {
    noteFailure(out->file->target().string(), failure);
    result = errorCode(failure);
  }
  return result;
}

// Keeps the first failure and drops later ones, which may merely follow from it. A non-empty
// fileFailure_ also makes later muxing calls fail, even when FFmpeg returns success.
void VideoWriter::noteFailure(const std::string& path, const Failure& failure) {
  if (fileFailure_.empty()) fileFailure_ = "cannot write " + path + ": " + englishText(failure);
}

// What a muxer's failure `code` says, or better the file's own failure.
std::string VideoWriter::writeFailure(int code) const {
  return fileFailure_.empty() ? "cannot write " + settings_.path + ": " + avErrorText(code) : fileFailure_;
}

// One frame on its way through an encoder.
struct VideoWriter::EncodeJob {
  FramePtr frame;
  std::vector<PacketPtr> packets;
  int64_t pts = 0;
  int64_t duration = 0;
  std::string reason;
  bool done = false;
};

struct VideoWriter::Encoders {
  using Job = EncodeJob;
  struct Worker {
    // Empty for the first worker, whose `codec` points at the writer's encoder_; the pool must
    // therefore be gone before encoder_ is.
    CodecContext owned;
    AVCodecContext* codec = nullptr;
    PacketPtr packet;
    std::deque<Job*> queue;
    bool busy = false;
  };

  size_t nextWorker = 0;
  OrderedJobs<Job, Worker> jobs;

  void start() {
    jobs.start([](Worker& w, Job& job) { encode(w, job); });
  }

  // Runs on a worker and reports through the job alone. Receiving until EAGAIN leaves the encoder
  // ready for its next frame; a failed send skips the loop because `reason` is already set.
  static void encode(Worker& w, Job& job) {
    const int sent = avcodec_send_frame(w.codec, job.frame.get());
    if (sent < 0) job.reason = "encoding failed: " + avErrorText(sent);
    while (job.reason.empty()) {
      const int r = avcodec_receive_packet(w.codec, w.packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        job.reason = "encoding failed: " + avErrorText(r);
        break;
      }
      PacketPtr packet(av_packet_alloc());
      av_packet_move_ref(packet.get(), w.packet.get());
      job.packets.push_back(std::move(packet));
    }
    job.frame.reset();
  }

  // Frames go to the encoders in turn.
  void post(std::unique_ptr<Job> job) {
    jobs.post(*jobs.workers[nextWorker], std::move(job));
    nextWorker = (nextWorker + 1) % jobs.workers.size();
  }

  // The oldest frame's job once encoded; null when none is on its way, or
  // when `wait` is false and it is not ready yet.
  std::unique_ptr<Job> take(bool wait) { return jobs.take(wait); }
};

bool isVideoOutput(const std::string& path) { return endsWith(path, ".mkv") || isPicturePattern(path); }

bool VideoWriter::check(const WriterSettings& settings, std::string& reason) {
  const AVOutputFormat* muxer =
      av_guess_format(isPicturePattern(settings.path) ? "image2" : "matroska", nullptr, nullptr);
  EncoderChoice choice;
  return muxer && chooseEncoder(settings, muxer, choice, reason);
}

std::unique_ptr<VideoWriter> VideoWriter::open(const WriterSettings& settings, ReplacingFiles& files,
                                               std::string& reason) {
  // The writer owns output_ once it is allocated, so the early returns after that run the
  // destructor, which discards the set as well.
  std::unique_ptr<VideoWriter> w(new VideoWriter);
  w->settings_ = settings;
  w->files_ = &files;
  w->pattern_ = isPicturePattern(settings.path);
  const char* muxer = w->pattern_ ? "image2" : "matroska";
  int r = avformat_alloc_output_context2(&w->output_, nullptr, muxer, settings.path.c_str());
  if (r < 0) {
    reason = avErrorText(r);
    return nullptr;
  }
  // The pattern's pictures open through these too.
  w->output_->opaque = w.get();
  w->output_->io_open = muxerOpens;
  w->output_->io_close2 = muxerCloses;
  EncoderChoice choice;
  if (!chooseEncoder(settings, w->output_->oformat, choice, reason)) return nullptr;
  const AVCodecID codecId = choice.id;
  const AVCodec* codec = choice.codec;
  const AVPixelFormat format = choice.format;
  // Every encoder of the pool comes from this one recipe, so that packets from any of them fit the
  // one set of stream parameters. Returns null with `why` filled when the encoder does not open.
  const auto startEncoder = [&](int threads, std::string& why) -> CodecContext {
    CodecContext context(avcodec_alloc_context3(codec));
    AVCodecContext& e = *context;
    e.width = settings.layout.width[0];
    e.height = settings.layout.height[0];
    e.pix_fmt = format;
    e.time_base = settings.timeBase;
    e.framerate = settings.frameRate;
    if (const AVCodecContext* s = settings.source) {
      e.sample_aspect_ratio = s->sample_aspect_ratio;
      e.color_range = s->color_range;
      e.color_primaries = s->color_primaries;
      e.color_trc = s->color_trc;
      e.colorspace = s->colorspace;
      e.chroma_sample_location = s->chroma_sample_location;
      e.field_order = s->field_order;
    }
    e.thread_count = threads;
    e.thread_type = FF_THREAD_SLICE;
    if (w->output_->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (codecId == AV_CODEC_ID_FFV1) {
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "slicecrc", "1", 0);
      av_dict_set_int(&options, "slices", choice.slices, 0);
      // Makes each frame a keyframe: neighbouring frames go to different encoders, so none may
      // refer to an earlier one.
      av_dict_set(&options, "g", "1", 0);
    }
    const int opened = avcodec_open2(&e, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
      why = "cannot start the " + std::string(codec->name) + " encoder: " + avErrorText(opened);
      return nullptr;
    }
    if (codecId == AV_CODEC_ID_FFV1) runSlicesOnWorkers(e);
    return context;
  };
  // Every frame here (FFV1 with a keyframe each, or a picture) stands
  // alone: one-thread encoders side by side, as lanes of jobs on the
  // program's workers, the main thread going on meanwhile. An FFV1
  // encoder runs each frame's slices on the workers too, so that few keep
  // them busy: each holds a packet buffer sized for the worst case (148
  // bytes a pixel), and the memory budget says how many.
  constexpr int kMostEncoders = 8;
  // With settings.encoders at 3 and workerCount() giving 12, three encoders start; with
  // settings.encoders at 0, eight do.
  const int most = settings.encoders > 0 ? std::min(settings.encoders, kMostEncoders) : kMostEncoders;
  const int encoders = std::min(workerCount(settings.threads), most);
  w->encoder_ = startEncoder(1, reason);
  if (!w->encoder_) return nullptr;
  w->pool_ = std::make_unique<Encoders>();
  for (int k = 0; k < encoders; ++k) {
    auto worker = std::make_unique<Encoders::Worker>();
    // The first is the writer's own encoder, whose parameters describe the stream.
    if (k > 0) {
      worker->owned = startEncoder(1, reason);
      if (!worker->owned) return nullptr;
    }
    worker->codec = k == 0 ? w->encoder_.get() : worker->owned.get();
    worker->packet.reset(av_packet_alloc());
    w->pool_->jobs.workers.push_back(std::move(worker));
  }
  w->pool_->start();
  AVCodecContext& e = *w->encoder_;
  w->videoStream_ = avformat_new_stream(w->output_, nullptr);
  avcodec_parameters_from_context(w->videoStream_->codecpar, &e);
  // This is a wish: the muxer may put its own time base here in avformat_write_header, which is
  // why packets are rescaled on the way out.
  w->videoStream_->time_base = e.time_base;
  w->videoStream_->avg_frame_rate = settings.frameRate;
  w->videoStream_->r_frame_rate = settings.frameRate;
  w->videoStream_->sample_aspect_ratio = e.sample_aspect_ratio;
  w->encoderFormat_ = format;
  w->packet_.reset(av_packet_alloc());

  // A source that does not open leaves the output without sound, and open() goes on. For input
  // streams video, audio, audio the map becomes -1, 1, 2, the output's own video being stream 0.
  if (!settings.audioFrom.empty() && !w->pattern_) {
    std::string why;
    w->audioInput_ = openInput(settings.audioFrom, why);
    if (w->audioInput_) {
      w->audioMap_.assign(w->audioInput_->nb_streams, -1);
      for (unsigned i = 0; i < w->audioInput_->nb_streams; ++i) {
        const AVStream* in = w->audioInput_->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* out = avformat_new_stream(w->output_, nullptr);
        avcodec_parameters_copy(out->codecpar, in->codecpar);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        av_dict_copy(&out->metadata, in->metadata, 0);
        out->disposition = in->disposition;
        w->audioMap_[i] = out->index;
      }
      w->audioPacket_.reset(av_packet_alloc());
    }
  }

  AVDictionary* muxOptions = nullptr;
  if (w->pattern_) av_dict_set_int(&muxOptions, "start_number", settings.firstNumber, 0);
  // A muxer with AVFMT_NOFILE, as image2 has, opens its files itself through io_open, so
  // output_->pb stays null for a pattern.
  if (!(w->output_->oformat->flags & AVFMT_NOFILE)) {
    r = w->openFile(settings.path.c_str(), &w->output_->pb);
    if (r < 0) {
      av_dict_free(&muxOptions);
      reason = w->writeFailure(r);
      return nullptr;
    }
  }
  r = avformat_write_header(w->output_, &muxOptions);
  av_dict_free(&muxOptions);
  // A write can fail inside FileOutput while the muxer still reports success, so both are checked,
  // here and after the later muxing calls.
  if (r < 0 || !w->fileFailure_.empty()) {
    reason = w->writeFailure(r);
    w->discard();
    return nullptr;
  }
  w->headerWritten_ = true;
  return w;
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() {
  if (output_) discard();
}

// Takes what encoder_ still holds after finish() has sent it the null frame that ends its input.
// Muxing takes over each packet's contents, so packet_ can be reused.
bool VideoWriter::drainEncoder(std::string& reason) {
  for (;;) {
    const int r = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      reason = "encoding failed: " + avErrorText(r);
      return false;
    }
    if (!muxPacket(*packet_, reason)) return false;
  }
}

// Copies the packets that start before `pts`. The first one at or past it stays in audioPacket_
// with audioPending_ set, and the next call begins with it, so it is neither lost nor read twice.
// With a video time base of 1/25 and pts 50, a packet at 95000 in 1/48000 goes out, and one at
// 96000, exactly two seconds, waits.
bool VideoWriter::copyAudioUntil(int64_t pts, std::string& reason) {
  if (!audioInput_) return true;
  while (!audioEnded_) {
    if (!audioPending_) {
      const int r = av_read_frame(audioInput_.get(), audioPacket_.get());
      if (r < 0) {
        audioEnded_ = true;
        return true;
      }
      const int to = audioMap_[static_cast<size_t>(audioPacket_->stream_index)];
      if (to < 0) {
        av_packet_unref(audioPacket_.get());
        continue;
      }
      const AVRational tb = audioInput_->streams[audioPacket_->stream_index]->time_base;
      // Drops a packet that starts before the audio start, even if it runs past it; one without a
      // timestamp cannot be compared and is kept.
      if (audioStart_ != AV_NOPTS_VALUE && audioPacket_->pts != AV_NOPTS_VALUE &&
          av_compare_ts(audioPacket_->pts, tb, audioStart_, settings_.timeBase) < 0) {
        av_packet_unref(audioPacket_.get());
        continue;
      }
      audioPending_ = true;
    }
    const int from = audioPacket_->stream_index;
    const AVRational tb = audioInput_->streams[from]->time_base;
    if (pts != AV_NOPTS_VALUE && audioPacket_->pts != AV_NOPTS_VALUE &&
        av_compare_ts(audioPacket_->pts, tb, pts, settings_.timeBase) >= 0) {
      return true;
    }
    AVStream* out = output_->streams[audioMap_[static_cast<size_t>(from)]];
    audioPacket_->stream_index = out->index;
    av_packet_rescale_ts(audioPacket_.get(), tb, out->time_base);
    audioPacket_->pos = -1;
    audioPending_ = false;
    const int written = av_interleaved_write_frame(output_, audioPacket_.get());
    if (written < 0 || !fileFailure_.empty()) {
      reason = writeFailure(written);
      return false;
    }
  }
  return true;
}

bool VideoWriter::muxPacket(AVPacket& packet, std::string& reason) {
  packet.stream_index = videoStream_->index;
  // The encoder stamps packets in its own time base: from 1/25 to a stream at 1/1000, pts 3
  // becomes 120.
  av_packet_rescale_ts(&packet, encoder_->time_base, videoStream_->time_base);
  const int written = av_interleaved_write_frame(output_, &packet);
  if (written < 0 || !fileFailure_.empty()) {
    reason = writeFailure(written);
    return false;
  }
  return true;
}

// A frame's audio goes out before its picture, as when one encoder works
// frame by frame.
bool VideoWriter::muxEncoded(bool wait, std::string& reason) {
  // With `wait` this runs until no frame is on its way; without it, it stops at the oldest frame
  // still being encoded, even if later ones are ready, which keeps the packets in order.
  while (std::unique_ptr<Encoders::Job> job = pool_->take(wait)) {
    if (!muxJob(*job, reason)) return false;
  }
  return true;
}

bool VideoWriter::muxJob(EncodeJob& job, std::string& reason) {
  // An encoding failure surfaces at the frame's turn, possibly several write() calls after it was
  // posted.
  if (!job.reason.empty()) {
    reason = job.reason;
    return false;
  }
  // For pts 10 and duration 1, audio starting before 11 goes out first.
  if (!copyAudioUntil(job.pts + job.duration, reason)) return false;
  for (PacketPtr& packet : job.packets) {
    if (!muxPacket(*packet, reason)) return false;
  }
  return true;
}

bool VideoWriter::write(AVFrame& frame, int64_t pts, int64_t duration, std::string& reason) {
  auto job = std::make_unique<Encoders::Job>();
  // A change of format copies the pixels; otherwise the job takes a reference that shares the
  // caller's counted buffers, so the caller must not write into them while the frame is on its
  // way.
  if (encoderFormat_ != settings_.layout.format) {
    FrameLayout encoderLayout = settings_.layout;
    encoderLayout.format = encoderFormat_;
    job->frame.reset(allocateFrame(encoderLayout));
    if (!job->frame) {
      reason = "out of memory";
      return false;
    }
    copyComponents(*job->frame, frame);
  } else {
    job->frame.reset(av_frame_alloc());
    if (!job->frame || av_frame_ref(job->frame.get(), &frame) < 0) {
      reason = "out of memory";
      return false;
    }
  }
  job->frame->pts = pts;
  job->frame->pkt_duration = duration;
  job->pts = pts;
  job->duration = duration;
  pool_->post(std::move(job));
  // A bounded number of frames on their way; those done go out meanwhile.
  const size_t most = 2 * pool_->jobs.workers.size();
  // With four encoders the limit is eight: write() returns once at most seven frames are on their
  // way, and otherwise blocks for the oldest. take(true) has a job to return there, since the
  // limit is never below two.
  for (;;) {
    if (!muxEncoded(false, reason)) return false;
    if (pool_->jobs.inFlight().size() < most) return true;
    if (!muxJob(*pool_->take(true), reason)) return false;
  }
}

bool VideoWriter::finish(int64_t audioEnd, std::string& reason) {
  // The first worker encodes with encoder_, so all jobs must be in and the pool gone before this
  // thread sends encoder_ its end of input.
  if (pool_) {
    if (!muxEncoded(true, reason)) return false;
    pool_.reset();
  }
  avcodec_send_frame(encoder_.get(), nullptr);
  if (!drainEncoder(reason) || !copyAudioUntil(audioEnd, reason)) return false;
  // Writes out the packets held for interleaving and, for Matroska, goes back to the header, so
  // the file can be closed only after it.
  int r = av_write_trailer(output_);
  if (r < 0 || !fileFailure_.empty()) {
    reason = writeFailure(r);
    return false;
  }
  if (output_->pb) {
    r = closeFile(output_->pb);
    output_->pb = nullptr;
    if (r < 0) {
      reason = writeFailure(r);
      return false;
    }
  }
  avformat_free_context(output_);
  // Marks the writer as finished, so the destructor leaves the files for the commit; after a
  // failure above, output_ stays set and the destructor discards them.
  output_ = nullptr;
  return true;
}

void VideoWriter::discard() {
  // The pool goes first, as its jobs may still be using encoder_.
  pool_.reset();
  if (output_) {
    // Closing flushes through the ReplacingFile, so it has to come before the set is discarded.
    // Its result is ignored because the files are given up anyway.
    closeFile(output_->pb);
    output_->pb = nullptr;
    avformat_free_context(output_);
    output_ = nullptr;
  }
  files_->discard();
}

}  // namespace quorvel::video
