// How a capture's frames are laid out as planes for stacking: the frames'
// own planar format where FFmpeg decodes to one (yuv422p, yuv422p10, gbrp,
// ...), else the planar format with the same components, subsampling and
// depth (packed rgb24 from pictures becomes gbrp, yuyv422 becomes yuv422p).
// Planes are never converted between colour models; alpha is left out.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace quorvel::video {

struct FrameLayout {
  AVPixelFormat format = AV_PIX_FMT_NONE;  // planar, one component per plane
  int planes = 0;
  int bits = 8;  // per sample; over 8 bits a sample is a native uint16_t
  int width[4] = {};
  int height[4] = {};
  int log2Width[4] = {};  // each plane's subsampling against the first
  int log2Height[4] = {};
};

// The planar layout for frames of `format` at `width` x `height`, or
// AV_PIX_FMT_NONE in `format` when no planar form exists (bitstream, palette,
// Bayer, floating point or hardware formats).
FrameLayout planarLayoutFor(AVPixelFormat format, int width, int height);

// The same layout at `bits` per sample (yuv422p at 16: yuv422p16), or none.
FrameLayout layoutAtDepth(const FrameLayout& layout, int bits);

// The layout of `format` itself when it is planar, or none.
bool isPlanarNative(AVPixelFormat format);

// The bytes one frame of `layout` holds in its planes.
int64_t frameBytes(const FrameLayout& layout);

// Clears the bits above the layout's depth in every sample (a rawvideo
// capture passes its words through as they are); false when out of memory.
bool maskToDepth(AVFrame& frame, const FrameLayout& layout);

// A new frame of `layout` with its own buffers, or null.
AVFrame* allocateFrame(const FrameLayout& layout);

// Copies the components of `from` (any format with the same components and
// subsampling) into the planar frame `to`; alpha is skipped.
void copyComponents(AVFrame& to, const AVFrame& from);

// The encoder's own format closest to `layout`: the layout itself, else one
// with the same components, subsampling and depth in another arrangement
// (FFV1 keeps 8-bit RGB as bgr0); none when the encoder has no such format.
AVPixelFormat encoderFormatFor(const AVCodec& codec, const FrameLayout& layout);

std::string formatName(AVPixelFormat format);

}  // namespace quorvel::video
