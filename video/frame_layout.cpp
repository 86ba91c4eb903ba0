/*
 * Decides which planar format a frame's samples are held in and moves samples into it. FFmpeg's
 * pixel format descriptors drive everything: a format that is already planar is kept, any other is
 * matched by components, subsampling and depth against FFmpeg's own list. A layout whose format is
 * AV_PIX_FMT_NONE means there is no such form, so callers test that before using the sizes. The
 * layout then gives the plane sizes for allocating, counting and masking frames, while
 * copyComponents goes by the two frames' own descriptors.
 */
#include "video/frame_layout.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace quorvel::video {
namespace {

constexpr uint64_t kUnusableFlags = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                    AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;

// Relies on FFmpeg placing alpha last: rgba has 4 components, so 0 to 2 are colour and 3 is left
// out.
int colourComponents(const AVPixFmtDescriptor& d) {
  return (d.flags & AV_PIX_FMT_FLAG_ALPHA) ? d.nb_components - 1 : d.nb_components;
}

bool planarNative(const AVPixFmtDescriptor& d) {
  if (d.flags & (kUnusableFlags | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_ALPHA)) return false;
  if (d.nb_components == 0 || std::string_view(d.name).starts_with("yuvj")) return false;
  const int depth = d.comp[0].depth;
  if (depth < 8 || depth > 16) return false;
  const int bytes = depth > 8 ? 2 : 1;
  unsigned planesSeen = 0;
  for (int c = 0; c < d.nb_components; ++c) {
    const AVComponentDescriptor& comp = d.comp[c];
    // The step must equal the sample size, so samples lie side by side from the start of the line:
    // yuv422p10 passes with depth 10 and step 2, while nv12's chroma, 8 bits deep with step 2,
    // does not.
    if (comp.depth != depth || comp.step != bytes || comp.shift != 0 || comp.offset != 0) return false;
    // One bit per plane; a second component in the same plane means the format is not fully
    // planar.
    if (planesSeen & (1u << comp.plane)) return false;
    planesSeen |= 1u << comp.plane;
  }
  return true;
}

// Whether every component's samples, as the descriptor places them, lie
// within the lines FFmpeg gives frames of this format and width. Some
// packed formats' descriptors only approximate them (uyyvyy411's luma step)
// and would be read past their lines.
bool componentsFitLines(const AVPixFmtDescriptor& d, AVPixelFormat format, int width) {
  int linesize[4] = {};
  if (av_image_fill_linesizes(linesize, format, width) < 0) return false;
  for (int c = 0; c < d.nb_components; ++c) {
    const AVComponentDescriptor& comp = d.comp[c];
    const bool chroma = (d.flags & AV_PIX_FMT_FLAG_RGB) == 0 && (c == 1 || c == 2);
    const int64_t samples = AV_CEIL_RSHIFT(width, chroma ? d.log2_chroma_w : 0);
    // The end of the last sample in bytes, its bits rounded up. For rgb24 at width 4, blue ends at
    // 2 + 3 * 3 + 1 = 12, just the line's 12 bytes.
    const int64_t last = comp.offset + (samples - 1) * comp.step + (comp.shift + comp.depth + 7) / 8;
    if (comp.plane < 0 || comp.plane > 3 || last > linesize[comp.plane]) return false;
  }
  return true;
}

// Depth and alpha are left out of the comparison, so yuva420p finds yuv420p and one shape can be
// looked up at another depth.
bool sameShape(const AVPixFmtDescriptor& a, const AVPixFmtDescriptor& b) {
  return colourComponents(a) == colourComponents(b) && a.log2_chroma_w == b.log2_chroma_w &&
         a.log2_chroma_h == b.log2_chroma_h && (a.flags & AV_PIX_FMT_FLAG_RGB) == (b.flags & AV_PIX_FMT_FLAG_RGB);
}

AVPixelFormat planarWithShape(const AVPixFmtDescriptor& shape, int depth) {
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
    if (planarNative(*d) && sameShape(*d, shape) && d->comp[0].depth == depth) return av_pix_fmt_desc_get_id(d);
  }
  return AV_PIX_FMT_NONE;
}

FrameLayout layoutOf(AVPixelFormat format, int width, int height) {
  FrameLayout layout;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // Also the way out when planarWithShape found nothing: AV_PIX_FMT_NONE has no descriptor, and
  // the empty layout goes back.
  if (!d) return layout;
  layout.format = format;
  layout.planes = d->nb_components;
  layout.bits = d->comp[0].depth;
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (c == 1 || c == 2);
    // Sizes are filed by plane, not by component: gbrp's first component, red, lies in plane 2.
    const int plane = d->comp[c].plane;
    layout.log2Width[plane] = chroma ? d->log2_chroma_w : 0;
    layout.log2Height[plane] = chroma ? d->log2_chroma_h : 0;
    // Rounded up, so an odd edge keeps its chroma sample: 721 pixels at a shift of 1 give 361.
    layout.width[plane] = AV_CEIL_RSHIFT(width, layout.log2Width[plane]);
    layout.height[plane] = AV_CEIL_RSHIFT(height, layout.log2Height[plane]);
  }
  return layout;
}

}  // namespace

bool isPlanarNative(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && planarNative(*d);
}

FrameLayout planarLayoutFor(AVPixelFormat format, int width, int height) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & kUnusableFlags) || colourComponents(*d) == 0) return {};
  if (planarNative(*d)) return layoutOf(format, width, height);
  int depth = d->comp[0].depth;
  for (int c = 1; c < colourComponents(*d); ++c) {
    if (d->comp[c].depth != depth) return {};  // rgb565 and the like
  }
  if (width > 0 && !componentsFitLines(*d, format, width)) return {};
  return layoutOf(planarWithShape(*d, depth), width, height);
}

FrameLayout layoutAtDepth(const FrameLayout& layout, int bits) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(layout.format);
  if (!d) return {};
  if (d->comp[0].depth == bits) return layout;
  // Plane 0 is not subsampled, so its size is the frame's size.
  return layoutOf(planarWithShape(*d, bits), layout.width[0], layout.height[0]);
}

int64_t frameBytes(const FrameLayout& layout) {
  int64_t bytes = 0;
  for (int p = 0; p < layout.planes; ++p) {
    // Widened before multiplying so that large frames don't overflow an int. Line padding isn't
    // counted: yuv422p10 at 720 x 576 gives 829440 + 2 * 414720 = 1658880 bytes.
    bytes += int64_t{layout.width[p]} * layout.height[p] * (layout.bits > 8 ? 2 : 1);
  }
  return bytes;
}

bool maskToDepth(AVFrame& frame, const FrameLayout& layout) {
  if (layout.bits <= 8 || layout.bits >= 16) return true;
  // At 10 bits this is 0xFC00, so a sample of 0x0401 becomes 0x0001.
  const uint16_t above = static_cast<uint16_t>(~((1u << layout.bits) - 1));
  const auto row = [&](int p, int y) {
    return reinterpret_cast<uint16_t*>(frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p]);
  };
  // Looked at first: decoded frames are mostly shared and already clean.
  uint16_t seen = 0;
  for (int p = 0; p < layout.planes; ++p) {
    for (int y = 0; y < layout.height[p]; ++y) {
      const uint16_t* s = row(p, y);
      for (int x = 0; x < layout.width[p]; ++x) seen |= s[x];
    }
  }
  if ((seen & above) == 0) return true;
  // This may move the frame to new buffers, leaving other holders' samples as they were. Row
  // pointers taken earlier would be stale, which is why row() reads frame.data afresh on each
  // call.
  if (av_frame_make_writable(&frame) < 0) return false;
  for (int p = 0; p < layout.planes; ++p) {
    for (int y = 0; y < layout.height[p]; ++y) {
      uint16_t* s = row(p, y);
      for (int x = 0; x < layout.width[p]; ++x) s[x] = static_cast<uint16_t>(s[x] & ~above);
    }
  }
  return true;
}

AVFrame* allocateFrame(const FrameLayout& layout) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = layout.format;
  frame->width = layout.width[0];
  frame->height = layout.height[0];
  // av_frame_free also nulls the pointer, so the return below gives null on failure. Otherwise the
  // caller owns the frame.
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

void copyComponents(AVFrame& to, const AVFrame& from) {
  const AVPixFmtDescriptor* src = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(from.format));
  const AVPixFmtDescriptor* dst = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(to.format));
  // FFmpeg's line writer ORs the values in: start from zero.
  for (int p = 0; p < 4 && to.data[p]; ++p) {
    const bool chroma = (dst->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (p == 1 || p == 2);
    const int h = chroma ? AV_CEIL_RSHIFT(to.height, dst->log2_chroma_h) : to.height;
    std::memset(to.data[p], 0, static_cast<size_t>(to.linesize[p]) * static_cast<size_t>(h));
  }
  std::vector<uint16_t> line(static_cast<size_t>(from.width) + 1);
  int toComp = 0;
  for (int c = 0; c < src->nb_components; ++c) {
    const bool alpha = (src->flags & AV_PIX_FMT_FLAG_ALPHA) && c == src->nb_components - 1;
    if (alpha) continue;
    const bool chroma = (src->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (c == 1 || c == 2);
    const int w = chroma ? AV_CEIL_RSHIFT(from.width, src->log2_chroma_w) : from.width;
    const int h = chroma ? AV_CEIL_RSHIFT(from.height, src->log2_chroma_h) : from.height;
    for (int y = 0; y < h; ++y) {
      // Values pass through the line as native 16-bit words, whatever the source's packing, shift
      // or byte order; the writer then places them as the target's descriptor says.
      av_read_image_line2(line.data(), const_cast<const uint8_t**>(from.data), from.linesize, src, 0, y, c, w, 0, 2);
      av_write_image_line2(line.data(), to.data, to.linesize, dst, 0, y, toComp, w, 2);
    }
    ++toComp;
  }
}

AVPixelFormat encoderFormatFor(const AVCodec& codec, const FrameLayout& layout) {
  // An encoder without a list states no restriction, so the layout's format is taken as it is.
  if (!codec.pix_fmts) return layout.format;
  for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == layout.format) return *f;
  }
  for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    if (!d || (d->flags & AV_PIX_FMT_FLAG_ALPHA) || d->comp[0].depth != layout.bits) continue;
    // Matches by asking which planar form the encoder's format would itself be read into: bgr0
    // leads to gbrp, so it serves a gbrp layout. The first match in the encoder's order is taken.
    const FrameLayout other = planarLayoutFor(*f, layout.width[0], layout.height[0]);
    if (other.format == layout.format) return *f;
  }
  return AV_PIX_FMT_NONE;
}

std::string formatName(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  // A std::string can't be built from null, which FFmpeg returns for a format it doesn't know.
  return name ? name : "unknown";
}

}  // namespace quorvel::video
