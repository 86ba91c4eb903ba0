/*
 * Opens a capture, checks it against limits, and turns its packets into planar frames with small
 * brightness thumbnails, given out one by one in order. A reader is probed first, then started,
 * and only then read. Packets go either through one decoder on the calling thread or, for codecs
 * whose frames or keyframe runs stand alone, through a pool of decoders whose jobs are taken back
 * in order. Seeking empties the decoders, feeds what the wanted frame depends on and holds that
 * frame's packet back for the next read. On top of this, a window guarded by a mutex holds
 * consecutive frames, and sends the reader back when a frame is asked for that it has already
 * passed.
 */
#include "video/capture_reader.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "raster/row_bands.h"
#include "video/codec_slices.h"
#include "video/ordered_jobs.h"

namespace quorvel::video {
namespace {

constexpr int kThumbnailWidth = 128;

// Rounds up, so a thumbnail is never wider than 128 cells: a width of 320 gives 447 / 128 = 3,
// hence 106 cells, and the last two columns of pixels are left out. Widths up to 128 give 1.
int thumbnailFactor(int width) { return std::max(1, (width + kThumbnailWidth - 1) / kThumbnailWidth); }

Thumbnail makeThumbnail(const AVFrame& frame, int bits) {
  Thumbnail t;
  const int factor = thumbnailFactor(frame.width);
  t.width = frame.width / factor;
  t.height = frame.height / factor;
  t.values.assign(static_cast<size_t>(t.width) * t.height, 0.0f);
  // Turns a cell's sum into a mean on the 8-bit scale whatever the depth: at factor 6 and 10 bits
  // a cell sums 36 samples, each 4 times too large, so the scale is 1/144.
  const float scale = 1.0f / (static_cast<float>(factor * factor) * static_cast<float>(1 << (bits - 8)));
  for (int ty = 0; ty < t.height; ++ty) {
    for (int dy = 0; dy < factor; ++dy) {
      // The line size counts bytes, also for samples of 16 bits, so the row is found in bytes
      // before the pointer is cast. The product is made in ptrdiff_t because FFmpeg allows
      // negative line sizes.
      const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(ty * factor + dy) * frame.linesize[0];
      for (int tx = 0; tx < t.width; ++tx) {
        uint32_t sum = 0;
        if (bits > 8) {
          const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + tx * factor;
          for (int dx = 0; dx < factor; ++dx) sum += p[dx];
        } else {
          const uint8_t* p = row + tx * factor;
          for (int dx = 0; dx < factor; ++dx) sum += p[dx];
        }
        t.values[static_cast<size_t>(ty) * t.width + tx] += static_cast<float>(sum);
      }
    }
  }
  double mean = 0;
  for (float& v : t.values) {
    v *= scale;
    mean += v;
  }
  mean /= static_cast<double>(std::max<size_t>(1, t.values.size()));
  // Without its mean, a thumbnail no longer shows overall brightness: two pictures that differ by
  // a constant alone are at a distance of about zero.
  for (float& v : t.values) v -= static_cast<float>(mean);
  return t;
}

}  // namespace

// The decoders that work side by side and the packets on their way through them. The reading
// thread posts and takes jobs; a worker touches only its own decoder and the job it was given.
struct CaptureReader::Pool {
  struct Job {
    PacketPtr packet;
    DecodedFrame frame;
    std::string reason;
    int64_t run = 0;       // counts keyframes: the packets one decoder takes in turn
    bool discard = false;  // decoded only for the frames after it
    // When this stays false with an empty reason, the packet gave no frame to hand on, and
    // nextFromPool goes to the next job.
    bool got = false;
    bool done = false;
  };
  struct Worker {
    CodecContext codec;
    FramePtr decoded;
    std::deque<Job*> queue;
    bool busy = false;
  };

  // Not owned: the reader owns the pool. Several workers call its finishFrame at once, so that
  // method must not change the reader.
  const CaptureReader* owner = nullptr;
  size_t most = 0;  // jobs on their way at most
  size_t room = 0;  // of those, what the frames held leave room for now
  size_t lastWorker = 0;
  int64_t runs = 0;
  bool started = false;
  // Held until the jobs posted before the failure have been taken, so the frames read before it
  // still come out first.
  std::string readFailure;
  OrderedJobs<Job, Worker> jobs;  // last: its workers stop before the rest goes

  void start() {
    jobs.start([this](Worker& w, Job& job) { decode(w, job); });
  }

  // Runs on a worker. One packet goes in and at most one frame comes out; a failure is written
  // into the job and reaches the caller when the job's turn comes.
  void decode(Worker& w, Job& job) const {
    const int sent = avcodec_send_packet(w.codec.get(), job.packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      job.reason = "decoding failed: " + avErrorText(sent);
    } else {
      const int r = avcodec_receive_frame(w.codec.get(), w.decoded.get());
      if (r >= 0 && job.discard) {
        // The decoder needed this frame for its state only. The buffers go back at once, and no
        // planar copy or thumbnail is made.
        av_frame_unref(w.decoded.get());
      } else if (r >= 0) {
        job.got = owner->finishFrame(*w.decoded, job.frame, job.reason);
      } else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
        job.reason = "decoding failed: " + avErrorText(r);
      }
    }
    // The compressed data is let go here, not when the job is taken, since a finished job may wait
    // a while for those before it.
    job.packet.reset();
  }

  // Reads on while a decoder has nothing to do, within a bound on the frames held.
  bool wantsMore() const {
    const size_t n = jobs.workers.size();
    const auto& inFlight = jobs.inFlight();
    // Counts jobs being decoded and finished ones not yet taken alike, as both hold memory.
    if (inFlight.size() >= std::min(most, room)) return false;
    if (inFlight.size() < 2 * n) return true;
    // Beyond two jobs per decoder, reads on only while the jobs span fewer keyframe runs than
    // there are decoders. With two decoders, runs 5 and 6 on their way let it read on, in the hope
    // of a run for an idle decoder; once run 7 is posted while run 5 is unfinished, it stops. When
    // every packet is a keyframe, two jobs per decoder are thus the limit.
    return inFlight.back()->run - inFlight.front()->run < static_cast<int64_t>(n);
  }

  // A packet that is not a keyframe goes where the one before it went, so
  // that the decoder that holds its state decodes it.
  void post(PacketPtr packet, bool discard) {
    auto job = std::make_unique<Job>();
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    job->packet = std::move(packet);
    job->discard = discard;
    // Keyframes go round the decoders in turn. The very first packet opens run 1 on decoder 0 even
    // when it is not a keyframe.
    if (key || !started) {
      lastWorker = started ? (lastWorker + 1) % jobs.workers.size() : 0;
      ++runs;
    }
    started = true;
    job->run = runs;
    jobs.post(*jobs.workers[lastWorker], std::move(job));
  }
};

// Defined here because Pool is a complete type only in this file, and destroying it needs that.
CaptureReader::~CaptureReader() = default;

// Uses the same factor and the same rounding down as makeThumbnail, so the two must change
// together. A 720x576 frame has factor 6 and 120 x 96 cells of 4 bytes: 46080 bytes plus the
// struct itself.
int64_t thumbnailBytes(int width, int height) {
  const int factor = thumbnailFactor(width);
  return static_cast<int64_t>(sizeof(Thumbnail)) + int64_t{width / factor} * (height / factor) * 4;
}

float thumbnailDistance(const Thumbnail& a, const Thumbnail& b) {
  // Thumbnails of different sizes are compared over the cells both have; an empty one is at
  // distance 0 from any other.
  const size_t n = std::min(a.values.size(), b.values.size());
  if (n == 0) return 0.0f;
  // Each cell's difference counts up to kCellCap: a dropout streak hits few
  // cells hard and must not outweigh the small differences of a slow pan.
  constexpr float kCellCap = 10.0f;
  float sum = 0;
  // Differences of 200, 1, 1 and 0 count as 10 + 1 + 1 + 0 and give 3, where a plain mean would
  // give 50.5.
  for (size_t i = 0; i < n; ++i) sum += std::min(kCellCap, std::fabs(a.values[i] - b.values[i]));
  return sum / static_cast<float>(n);
}

std::unique_ptr<CaptureReader> CaptureReader::open(const std::string& path, std::string& reason, int threads,
                                                   const CaptureLimits& limits) {
  std::unique_ptr<CaptureReader> r = probe(path, reason, limits);
  if (!r || !r->start(threads, limits.decodedAhead, reason)) return nullptr;
  return r;
}

// Learns all about the capture without opening a decoder of the reader's own; start must follow
// before frames can be read. The checks run from the container's header to the frame layout, so
// that an oversized capture is refused before its frames are decoded. Each null return sets the
// reason.
std::unique_ptr<CaptureReader> CaptureReader::probe(const std::string& path, std::string& reason,
                                                    const CaptureLimits& limits) {
  std::unique_ptr<CaptureReader> r(new CaptureReader);
  r->path_ = path;
  std::string why;
  if (isPicturePattern(path)) {
    // FFmpeg starts a pattern at the first picture it may read: one it may
    // not is told, not passed over.
    r->run_ = PictureRun::of(path);
    why = r->run_.fault(0);
    if (!why.empty()) {
      reason = why;
      return nullptr;
    }
  }
  r->input_ = openInputHeader(path, why, limits.formats, limits.codecs);
  if (!r->input_) {
    reason = "not a video (" + why + ")";
    return nullptr;
  }
  // The size the container claims, before FFmpeg decodes a frame of it to
  // learn its format.
  for (unsigned k = 0; k < r->input_->nb_streams; ++k) {
    const AVCodecParameters* claimed = r->input_->streams[k]->codecpar;
    // Looks at each video stream, not only the one chosen later, since findStreamInfo may decode a
    // frame of any of them. The product is taken in 64 bits: 65536 x 65536 would overflow an int.
    // A stream that does not tell its size passes here and is judged by the layout below.
    if (claimed->codec_type == AVMEDIA_TYPE_VIDEO && claimed->width > 0 && claimed->height > 0 &&
        int64_t{claimed->width} * claimed->height > limits.framePixels) {
      reason = "its " + std::to_string(claimed->width) + "x" + std::to_string(claimed->height) +
               " frames need more memory than allowed";
      return nullptr;
    }
  }
  if (!findStreamInfo(*r->input_, why)) {
    reason = "not a video (" + why + ")";
    return nullptr;
  }
  const AVCodec* decoder = nullptr;
  const int best = av_find_best_stream(r->input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (best == AVERROR_DECODER_NOT_FOUND) {
    // Asked again without a decoder, the search finds the stream itself, only to name its codec in
    // the message.
    const int any = av_find_best_stream(r->input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecDescriptor* d = avcodec_descriptor_get(r->input_->streams[any]->codecpar->codec_id);
    reason = std::string("unsupported codec ") + (d ? d->name : "(unknown)") + ": no decoder for it here";
    return nullptr;
  }
  if (best < 0 || !decoder) {
    reason = "not a video: no video stream";
    return nullptr;
  }
  r->streamIndex_ = best;
  const AVCodecParameters* par = r->input_->streams[best]->codecpar;
  // The frames' size and format, checked before any decoder holds one.
  r->layout_ = planarLayoutFor(static_cast<AVPixelFormat>(par->format), par->width, par->height);
  if (r->layout_.format == AV_PIX_FMT_NONE || par->width <= 0 || par->height <= 0) {
    reason = "unsupported pixel format " + formatName(static_cast<AVPixelFormat>(par->format));
    return nullptr;
  }
  // The earlier limit counts pixels; the bytes of a frame depend on the pixel format, which is
  // known only now.
  if (frameBytes(r->layout_) > limits.frameBytes) {
    reason = "its " + std::to_string(par->width) + "x" + std::to_string(par->height) + " " +
             formatName(r->layout_.format) + " frames need more memory than allowed";
    return nullptr;
  }
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  r->decoder_ = decoder;
  r->intraOnly_ = d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
  r->slicedOnWorkers_ = par->codec_id == AV_CODEC_ID_FFV1;
  r->packet_.reset(av_packet_alloc());
  const int64_t start = r->input_->streams[best]->start_time;
  // Frame indexes count from this time, so a capture that starts late still begins at frame 0.
  r->startPts_ = start != AV_NOPTS_VALUE ? start : 0;
  // Must come last: it reads packets of the chosen stream into packet_ and then seeks back to
  // startPts_.
  r->measureRate();
  return r;
}

bool CaptureReader::start(int threads, int decodedAhead, std::string& reason) {
  const AVCodec* decoder = decoder_;
  const AVCodecParameters* par = input_->streams[streamIndex_]->codecpar;
  codec_.reset(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec_.get(), par);
  const int workers = std::min(workerCount(threads), usefulDecoders(workerCount(0)));
  // Frames that stand alone decode side by side, each on a one-thread
  // decoder, as tasks on the program's workers; an FFV1 decoder runs its
  // frame's slices on the workers too. An FFV1 frame other than a keyframe
  // goes on from the state of the frame before it, without reordering:
  // each run from a keyframe on goes to one decoder. Other codecs decode on
  // the thread that reads, on no threads of their own.
  const bool pooled = (intraOnly_ || slicedOnWorkers_) && workers > 1;
  // Keeps FFmpeg from starting threads of its own beside the program's workers.
  codec_->thread_count = 1;
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  const int opened = avcodec_open2(codec_.get(), decoder, nullptr);
  if (opened < 0) {
    reason = "cannot decode " + std::string(decoder->name) + ": " + avErrorText(opened);
    return false;
  }
  if (slicedOnWorkers_) runSlicesOnWorkers(*codec_);
  if (pooled) {
    pool_ = std::make_unique<Pool>();
    pool_->owner = this;
    // Without a limit from the caller, 4 workers may have 64 frames on their way.
    pool_->most = static_cast<size_t>(decodedAhead > 0 ? decodedAhead : 16 * workers);
    pool_->room = pool_->most;
    for (int k = 0; k < workers; ++k) {
      auto w = std::make_unique<Pool::Worker>();
      if (k == 0) {
        // The first worker takes over the decoder opened above. From here on codec_ is null in a
        // pooled reader, which is why codec() looks at worker 0.
        w->codec.reset(codec_.release());
      } else {
        w->codec.reset(avcodec_alloc_context3(decoder));
        avcodec_parameters_to_context(w->codec.get(), par);
        w->codec->thread_count = 1;
        const int ok = avcodec_open2(w->codec.get(), decoder, nullptr);
        if (ok < 0) {
          reason = "cannot decode " + std::string(decoder->name) + ": " + avErrorText(ok);
          return false;
        }
        if (slicedOnWorkers_) runSlicesOnWorkers(*w->codec);
      }
      w->decoded.reset(av_frame_alloc());
      pool_->jobs.workers.push_back(std::move(w));
    }
    // Only after the last decoder is in place: post picks workers by their place in this vector.
    pool_->start();
  }
  decoded_.reset(av_frame_alloc());
  return true;
}

// A result of 1 makes start do without a pool. For 16 workers it is 2 with FFV1, 8 with other
// codecs whose frames stand alone, and 1 with the rest, whose frames need those before them.
int CaptureReader::usefulDecoders(int workers) const {
  // Two FFV1 decoders: one goes on while the other ends its frame. More
  // than eight of the others hold memory for little gain.
  constexpr int kMostDecoders = 8;
  if (slicedOnWorkers_) return std::min(workers, 2);
  return intraOnly_ ? std::clamp(workers, 1, kMostDecoders) : 1;
}

void CaptureReader::setAhead(int64_t frames) {
  // Never below 1: with no room at all wantsMore would refuse to read, no job would be found, and
  // nextFromPool would take that for the end of the capture. Less room than there are jobs on
  // their way drops none of them; it only stops further reading.
  if (pool_) pool_->room = static_cast<size_t>(std::clamp<int64_t>(frames, 1, static_cast<int64_t>(pool_->most)));
}

const AVCodecContext* CaptureReader::codec() const {
  return pool_ ? pool_->jobs.workers[0]->codec.get() : codec_.get();
}

// The result is above zero in each case, as the callers invert it to get the duration of a frame.
AVRational CaptureReader::frameRate() const {
  if (measuredRate_.num > 0) return measuredRate_;
  AVRational rate = av_guess_frame_rate(input_.get(), input_->streams[streamIndex_], nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return rate;
}

void CaptureReader::measureRate() {
  // FFmpeg measures the rate on the frames it probes; a container that does
  // not tell it, with frames larger than FFmpeg probes, leaves a guess from
  // the time base alone (1000 fps in Matroska). The least step between the
  // first frames' times tells it then.
  const AVStream* s = stream();
  const AVRational guessed = av_guess_frame_rate(input_.get(), input_->streams[streamIndex_], nullptr);
  // Goes on only when no average rate is known and the guess is merely the inverse of the time
  // base, such as 1000 fps for a base of 1/1000.
  if (s->avg_frame_rate.num > 0 || av_cmp_q(guessed, av_inv_q(s->time_base)) != 0) return;
  std::vector<int64_t> times;
  for (int k = 0; k < 64 && times.size() < 4; ++k) {
    if (av_read_frame(input_.get(), packet_.get()) < 0) break;
    if (packet_->stream_index == streamIndex_ && packet_->pts != AV_NOPTS_VALUE) times.push_back(packet_->pts);
    av_packet_unref(packet_.get());
  }
  // Packets come in decoding order, so with reordered frames their times do not rise.
  std::sort(times.begin(), times.end());
  int64_t step = 0;
  for (size_t k = 1; k < times.size(); ++k) {
    const int64_t d = times[k] - times[k - 1];
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  if (step > 0 && step <= INT32_MAX) {
    // A step of 40 in a time base of 1/1000 is 1/25 of a second, and its inverse is 25 fps.
    AVRational rate = av_inv_q(av_mul_q(AVRational{static_cast<int>(step), 1}, s->time_base));
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 20);
    if (rate.num > 0 && rate.den > 0) measuredRate_ = rate;
  }
  // The packets read above are gone from the input; without going back, the capture would begin
  // some frames late.
  avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, startPts_, startPts_, 0);
}

// An estimate from the best source there is: the stream's own count, then its duration, then the
// container's. 2400 units of 1/1000 s at 25 fps give 60 frames; 0 means unknown.
int64_t CaptureReader::frameCountHint() const {
  const AVStream* s = stream();
  if (s->nb_frames > 0) return s->nb_frames;
  const AVRational rate = frameRate();
  if (s->duration > 0) return av_rescale_q(s->duration, s->time_base, av_inv_q(rate));
  if (input_->duration > 0) return av_rescale_q(input_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(rate));
  return 0;
}

// True without a frame means that the decoder wants another packet or, with drained_ set, that it
// has ended. False is a failure, with its reason.
bool CaptureReader::receive(DecodedFrame& out, std::string& reason, bool& got) {
  got = false;
  // Frames before the one sought are passed over until the decoder has
  // no more: it takes the next packet only then.
  for (;;) {
    const int r = avcodec_receive_frame(codec_.get(), decoded_.get());
    if (r == AVERROR(EAGAIN)) return true;
    if (r == AVERROR_EOF) {
      drained_ = true;
      return true;
    }
    if (r < 0) {
      reason = "decoding failed: " + avErrorText(r);
      return false;
    }
    if (passOverBelow_ >= 0) {
      const int64_t pts = decoded_->best_effort_timestamp;
      // A frame without a time cannot be placed, so it ends the passing over and is given out as
      // the one sought.
      if (pts != AV_NOPTS_VALUE && indexOf(pts) < passOverBelow_) {
        av_frame_unref(decoded_.get());
        continue;
      }
      passOverBelow_ = -1;
    }
    got = finishFrame(*decoded_, out, reason);
    return got;
  }
}

// Called by receive and, from several threads at once, by the pool's workers: it may change only
// its arguments. On success it leaves `decoded` blank, ready for the next frame.
bool CaptureReader::finishFrame(AVFrame& decoded, DecodedFrame& out, std::string& reason) const {
  const AVFrame& f = decoded;
  // The layout fixed by probe holds for the whole capture. A frame stored in another pixel format
  // passes as long as it maps to the same planar layout.
  if (f.width != layout_.width[0] || f.height != layout_.height[0] ||
      planarLayoutFor(static_cast<AVPixelFormat>(f.format), f.width, f.height).format != layout_.format) {
    reason = "the frame size or pixel format changes within the capture";
    return false;
  }
  if (f.format == layout_.format) {
    out.frame.reset(av_frame_alloc());
    // Already planar: the buffers change owner and no pixel is copied.
    av_frame_move_ref(out.frame.get(), &decoded);
  } else {
    out.frame.reset(allocateFrame(layout_));
    if (!out.frame) {
      reason = "out of memory";
      return false;
    }
    copyComponents(*out.frame, f);
    // Carries the timestamp over to the copy; out.pts is read from there below.
    av_frame_copy_props(out.frame.get(), &f);
    av_frame_unref(&decoded);
  }
  if (!maskToDepth(*out.frame, layout_)) {
    reason = "out of memory";
    return false;
  }
  out.pts = out.frame->best_effort_timestamp;
  out.thumbnail = makeThumbnail(*out.frame, layout_.bits);
  return true;
}

// Posts packets as far as wantsMore allows, then takes one job. Jobs must come back in the order
// they were posted, since position_ merely counts them.
bool CaptureReader::nextFromPool(DecodedFrame& out, std::string& reason) {
  Pool& pool = *pool_;
  for (;;) {
    while (!flushed_ && pool.wantsMore()) {
      const int read = readPacket();
      if (read == AVERROR_EOF) {
        flushed_ = true;
      } else if (read < 0) {
        // A failure ends the reading like the end of the file does, but is told only once the jobs
        // on their way have been taken.
        flushed_ = true;
        pool.readFailure = "reading failed: " + avErrorText(read);
      } else if (packet_->stream_index == streamIndex_) {
        PacketPtr job(av_packet_alloc());
        av_packet_move_ref(job.get(), packet_.get());
        pool.post(std::move(job), false);
      } else {
        av_packet_unref(packet_.get());
      }
    }
    std::unique_ptr<Pool::Job> job = pool.jobs.take(true);
    if (!job) {
      // Nothing is left on its way. The reason stays empty at a plain end of the capture.
      drained_ = true;
      reason = pool.readFailure;
      return false;
    }
    if (!job->reason.empty()) {
      reason = job->reason;
      return false;
    }
    if (job->got) {
      out = std::move(job->frame);
      ++position_;
      return true;
    }
  }
}

// False with an empty reason means the capture has ended; with a reason, that it failed.
bool CaptureReader::next(DecodedFrame& out, std::string& reason) {
  reason.clear();
  if (pool_ ? nextFromPool(out, reason) : nextDecoded(out, reason)) return true;
  tellRunFault(position_, position_, reason);
  return false;
}

// Tells why a run of numbered pictures stopped early. Indexes count from its first picture: in a
// run from 10 to 19, an index of 10 lies past the last and is a plain end. Otherwise a faulty
// picture between `from` and `to` replaces the decoder's reason, and a stop with neither is told
// as pictures that end too soon.
void CaptureReader::tellRunFault(int64_t from, int64_t to, std::string& reason) const {
  if (!run_.known() || to > run_.last() - run_.first()) return;
  std::string why = run_.firstFault(from, to);
  if (!why.empty()) {
    reason = std::move(why);
  } else if (reason.empty()) {
    reason = "the pictures end before " + run_.nameAt(to) + " (they go on to " +
             run_.nameAt(run_.last() - run_.first()) + ")";
  }
}

// The path without a pool: asks the decoder for a frame first, and reads a packet only when it has
// none to give.
bool CaptureReader::nextDecoded(DecodedFrame& out, std::string& reason) {
  while (!drained_) {
    bool got = false;
    if (!receive(out, reason, got)) return false;
    if (got) {
      ++position_;
      return true;
    }
    if (drained_) break;
    if (flushed_) continue;
    const int read = readPacket();
    if (read == AVERROR_EOF) {
      flushed_ = true;
      // A null packet tells the decoder that no more will come, so that it gives out the frames it
      // still holds; receive then sets drained_ after the last one.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (read < 0) {
      reason = "reading failed: " + avErrorText(read);
      return false;
    }
    if (packet_->stream_index == streamIndex_) {
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      if (sent == AVERROR(EAGAIN)) {
        // The decoder has frames to give first: the packet waits for them.
        keptBack_.reset(av_packet_alloc());
        av_packet_move_ref(keptBack_.get(), packet_.get());
        continue;
      }
      if (sent < 0) {
        av_packet_unref(packet_.get());
        reason = "decoding failed: " + avErrorText(sent);
        return false;
      }
    }
    av_packet_unref(packet_.get());
  }
  return false;
}

// Rounds to the nearest frame because containers round their times: at 30 fps frame 1 lies at 33
// ms in a base of 1/1000, which is 0.99 frames and must give 1. Callers check for a missing time
// first.
int64_t CaptureReader::indexOf(int64_t pts) const {
  return av_rescale_q_rnd(pts - startPts_, stream()->time_base, av_inv_q(frameRate()),
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A packet without any time counts as the one after the last. Seek sets the last index to -1
// before it reads from a new place, so such a packet at the start is frame 0.
int64_t CaptureReader::packetIndex(const AVPacket& packet) {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  lastPacketIndex_ = ts != AV_NOPTS_VALUE ? indexOf(ts) : lastPacketIndex_ + 1;
  return lastPacketIndex_;
}

// A packet held back, by seek or by a decoder that was full, comes before anything new from the
// file; otherwise packets would reach the decoder out of order.
int CaptureReader::readPacket() {
  if (keptBack_) {
    av_packet_move_ref(packet_.get(), keptBack_.get());
    keptBack_.reset();
    return 0;
  }
  return av_read_frame(input_.get(), packet_.get());
}

void CaptureReader::flushDecoders() {
  if (pool_) {
    // Each job is taken before a decoder is flushed, as a worker may still be decoding with it.
    // The frames that come out belong to the old position and are dropped.
    while (pool_->jobs.take(true)) {
    }
    for (const auto& w : pool_->jobs.workers) avcodec_flush_buffers(w->codec.get());
    pool_->readFailure.clear();
  } else {
    avcodec_flush_buffers(codec_.get());
  }
  keptBack_.reset();
  flushed_ = false;
  drained_ = false;
  passOverBelow_ = -1;
}

// With a pool, a decoding failure shows up later, in the job. Without one, `discard` is not looked
// at: frames too early are dropped in the loop below or, through passOverBelow_, by receive.
bool CaptureReader::feed(PacketPtr packet, bool discard, std::string& reason) {
  if (pool_) {
    pool_->post(std::move(packet), discard);
    return true;
  }
  for (;;) {
    const int sent = avcodec_send_packet(codec_.get(), packet.get());
    if (sent >= 0) return true;
    if (sent != AVERROR(EAGAIN)) {
      reason = "decoding failed: " + avErrorText(sent);
      return false;
    }
    // Frames before the one sought, out before the decoder takes more.
    if (avcodec_receive_frame(codec_.get(), decoded_.get()) < 0) return true;
    av_frame_unref(decoded_.get());
  }
}

// Leaves the reader so that next gives frame `index`, which is not decoded yet when this returns
// true. With keyframes at 0 and 48, a seek to 50 feeds packets 48 and 49 to be dropped and holds
// packet 50 back.
bool CaptureReader::seek(int64_t index, std::string& reason) {
  reason.clear();
  flushDecoders();
  const AVStream* s = stream();
  // At 25 fps, with a time base of 1/1000 and a start at 80, frame 50 lies at 80 + 2000 = 2080.
  const int64_t target = startPts_ + av_rescale_q(index, av_inv_q(frameRate()), s->time_base);
  // The keyframe at or before the frame; from the start when the container
  // cannot seek, or when what it found lies after the frame.
  bool fromStart = avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, target, target, 0) < 0;
  // When the input cannot go back even to its start, a frame further on can still be reached by
  // reading from where it stands; only a frame already passed is lost.
  if (fromStart && avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, startPts_, startPts_, 0) < 0 &&
      position_ > index) {
    reason = "cannot seek back to frame " + std::to_string(index);
    return false;
  }
  std::vector<PacketPtr> run;  // from the last keyframe before the frame on
  bool first = true;
  lastPacketIndex_ = -1;
  for (;;) {
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      // The frame lies past the end: the reader is left as if it had read up to there, and next
      // finds it drained.
      position_ = index;
      flushed_ = true;
      drained_ = true;
      tellRunFault(0, index, reason);
      return false;
    }
    if (read < 0) {
      reason = "reading failed: " + avErrorText(read);
      tellRunFault(0, index, reason);
      return false;
    }
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int64_t at = packetIndex(*packet_);
    // Checked on the first packet only, and once: after going back to the start, fromStart keeps
    // this from repeating when the capture itself begins after the frame.
    if (first && at > index && !fromStart) {
      av_packet_unref(packet_.get());
      fromStart = true;
      if (avformat_seek_file(input_.get(), streamIndex_, INT64_MIN, startPts_, startPts_, 0) < 0) {
        reason = "cannot seek back to frame " + std::to_string(index);
        return false;
      }
      lastPacketIndex_ = -1;
      continue;
    }
    first = false;
    const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    if (at >= index) {
      // A keyframe needs nothing before it, so what was gathered need not be decoded.
      if (key) run.clear();
      break;
    }
    // Only the packets from the latest keyframe on matter; with codecs whose frames stand alone,
    // none before the wanted one do.
    if (key || intraOnly_) run.clear();
    if (!intraOnly_) {
      run.emplace_back(av_packet_alloc());
      av_packet_move_ref(run.back().get(), packet_.get());
    } else {
      av_packet_unref(packet_.get());
    }
  }
  keptBack_.reset(av_packet_alloc());
  av_packet_move_ref(keptBack_.get(), packet_.get());
  for (PacketPtr& p : run) {
    if (!feed(std::move(p), true, reason)) return false;
  }
  // Set after flushDecoders, which clears it, for the early frames that the decoder still holds
  // back when the run has been fed.
  passOverBelow_ = index;
  position_ = index;
  return true;
}

// The frames held are consecutive and begin at firstKept_, so a frame's place is its index less
// firstKept_. Callers may ask from askedFrom_ on, which can lie before the frames held.
FrameWindow::FrameWindow(std::unique_ptr<CaptureReader> reader, int64_t first)
    : reader_(std::move(reader)), firstKept_(first), askedFrom_(first) {}

FrameWindow::~FrameWindow() = default;

bool FrameWindow::readNext(DecodedFrame& frame) {
  const int64_t at = reader_->position();
  // The frames held and those on their way stay within the bound.
  const int64_t held = static_cast<int64_t>(frames_.size());
  // With a bound of 10 and 4 frames held, 6 more may be on their way. A full window still leaves
  // room for one, or the reader could not go on.
  reader_->setAhead(held < bound_ ? bound_ - held : 1);
  std::string reason;
  // Once an end is known, the reader is not asked past it again. A failure lowers end_ as the
  // plain end does, and only failure_ tells them apart.
  if (at >= end_ || !reader_->next(frame, reason)) {
    end_ = std::min(end_, at);
    if (!reason.empty()) failure_ = reason;
    return false;
  }
  return true;
}

// True does not mean that the reader stands at `index`: it may be up to 32 frames short, and the
// caller reads those itself. From position 100, frame 132 is read on to, while 133 and 99 are
// sought.
bool FrameWindow::moveTo(int64_t index) {
  // Reading on a few frames costs less than decoding from a keyframe again.
  constexpr int64_t kReadOn = 32;
  const int64_t at = reader_->position();
  if (index >= end_) return false;
  if (index >= at && index - at <= kReadOn) return true;
  std::string reason;
  if (!reader_->seek(index, reason)) {
    end_ = std::min(end_, index);
    if (!reason.empty()) failure_ = reason;
    return false;
  }
  return true;
}

// The frames held must be consecutive, so a gap before them cannot be filled in: they are dropped
// and read again from askedFrom_ on. Like the other helpers that take no lock, it is called with
// mutex_ held.
void FrameWindow::reopenGap() {
  if (askedFrom_ >= firstKept_) return;
  frames_.clear();
  passed_.clear();
  firstKept_ = askedFrom_;
}

// The pointer outlives the lock: the frame must not be dropped, by dropBefore or by reopening a
// gap, while the caller still uses it.
const DecodedFrame* FrameWindow::at(int64_t index) {
  std::lock_guard lock(mutex_);
  return atLocked(index);
}

const Thumbnail* FrameWindow::thumbnailAt(int64_t index) {
  std::lock_guard lock(mutex_);
  // Answers from the thumbnails left by dropBefore, since atLocked would drop the frames held and
  // decode the gap again.
  if (index >= askedFrom_ && index < firstKept_) {
    for (const Passed& p : passed_) {
      if (p.index == index) return &p.thumbnail;
    }
  }
  const DecodedFrame* f = atLocked(index);
  return f ? &f->thumbnail : nullptr;
}

const DecodedFrame* FrameWindow::atLocked(int64_t index) {
  if (index < askedFrom_) return nullptr;
  if (index < firstKept_) reopenGap();
  const int64_t kept = firstKept_ + static_cast<int64_t>(frames_.size());
  if (index < kept) return &frames_[static_cast<size_t>(index - firstKept_)];
  // The frames kept go on where they end: the reader goes back there
  // when it has read further (for thumbnails alone).
  if (reader_->position() != kept && !moveTo(kept)) return nullptr;
  while (reader_->position() <= index) {
    // moveTo may have left the reader short of the frames kept. With frames kept up to 99 and the
    // reader at 90, frames 90 to 99 are decoded and dropped, and 100 is the first appended.
    if (reader_->position() < kept) {
      DecodedFrame passed;
      if (!readNext(passed)) return nullptr;
      continue;
    }
    DecodedFrame frame;
    if (!readNext(frame)) return nullptr;
    frames_.push_back(std::move(frame));
  }
  return &frames_[static_cast<size_t>(index - firstKept_)];
}

// Gives a thumbnail without having to hold the frame. Frames read on the way are kept only while
// they follow those held and these number fewer than `keep`; once one is passed over, a later call
// of at sends the reader back for it.
bool FrameWindow::glance(int64_t index, Thumbnail& out, int64_t keep) {
  std::lock_guard lock(mutex_);
  if (index < 0) return false;
  reopenGap();
  if (index >= firstKept_ && index < firstKept_ + static_cast<int64_t>(frames_.size())) {
    out = frames_[static_cast<size_t>(index - firstKept_)].thumbnail;
    return true;
  }
  // With none kept, the frames kept start here.
  if (frames_.empty()) firstKept_ = index;
  if (!moveTo(index)) return false;
  for (;;) {
    const int64_t at = reader_->position();
    DecodedFrame frame;
    if (!readNext(frame)) return false;
    const int64_t kept = static_cast<int64_t>(frames_.size());
    const bool keeps = at == firstKept_ + kept && kept < keep;
    // A frame that is kept still needs its thumbnail, so it is copied; from one about to go it is
    // moved.
    if (at == index) out = keeps ? frame.thumbnail : std::move(frame.thumbnail);
    if (keeps) frames_.push_back(std::move(frame));
    if (at == index) return true;
  }
}

void FrameWindow::bound(int64_t frames, int64_t aheadEnd) {
  std::lock_guard lock(mutex_);
  bound_ = std::max<int64_t>(1, frames);
  aheadEnd_ = aheadEnd;
}

// Reads one frame per call, so the lock is free between calls for those who wait for a frame.
// False means there is nothing to do for now, or that reading ended.
bool FrameWindow::readAhead() {
  std::lock_guard lock(mutex_);
  const int64_t kept = firstKept_ + static_cast<int64_t>(frames_.size());
  // Stops one frame short of the bound, at 9 held for a bound of 10, which leaves room for a frame
  // read on demand. It does not seek either: a reader that stands elsewhere would append the wrong
  // frame.
  if (static_cast<int64_t>(frames_.size()) + 1 >= bound_ || kept >= aheadEnd_ || kept >= end_ ||
      reader_->position() != kept) {
    return false;
  }
  DecodedFrame frame;
  if (!readNext(frame)) return false;
  frames_.push_back(std::move(frame));
  return true;
}

void FrameWindow::dropBefore(int64_t index) {
  std::lock_guard lock(mutex_);
  // Frames kept from a later one on leave a gap, read again if asked for.
  if (index < firstKept_ && !frames_.empty()) {
    // Only notes the wish; nothing is read until at or glance calls reopenGap.
    askedFrom_ = index;
    return;
  }
  // A lost capture looks back a few frames for where it comes back.
  constexpr size_t kPassedKept = 16;
  // Dropping before 30 with frames 10 to 40 held lets 20 frames go and keeps the thumbnails of the
  // last 16, those of 14 to 29. firstKept_ moves with each frame dropped, so that places and
  // indexes stay in step.
  while (firstKept_ < index && !frames_.empty()) {
    passed_.push_back(Passed{firstKept_, std::move(frames_.front().thumbnail)});
    if (passed_.size() > kPassedKept) passed_.pop_front();
    frames_.pop_front();
    ++firstKept_;
  }
  // With none kept, the frames asked for next start here.
  if (frames_.empty()) firstKept_ = index;
  askedFrom_ = firstKept_;
}

std::string FrameWindow::failure() {
  std::lock_guard lock(mutex_);
  // Empty as long as no failure has been met; a plain end of the capture leaves it so.
  return failure_;
}

}  // namespace quorvel::video
