// Owning handles for FFmpeg's objects and its error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "video/picture_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace quorvel::video {

struct FormatInputCloser {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using FormatInput = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// FFmpeg's own log on standard error: its errors and notes when `shown`, else nothing.
void showLibraryLog(bool shown);

// FFmpeg's text for an error code.
std::string avErrorText(int code);

// A new reference to the same frame buffers.
FramePtr refFrame(const AVFrame* frame);

// FFmpeg reads any text file as a video of terminal art: not a capture.
bool isTextFormat(const AVInputFormat& format);

// Opens a capture (or a picture pattern) as a file, never as a URL, and
// reads its stream parameters; `formats` and `codecs` (comma-separated, null
// for any) bound the containers and decoders tried. On failure returns null
// and says why.
FormatInput openInput(const std::string& path, std::string& reason, const char* formats = nullptr,
                      const char* codecs = nullptr);
// The same in two steps: the container's header alone, then the streams'
// parameters (for which FFmpeg may decode a frame).
FormatInput openInputHeader(const std::string& path, std::string& reason, const char* formats = nullptr,
                            const char* codecs = nullptr);
bool findStreamInfo(AVFormatContext& input, std::string& reason);

// `path` as FFmpeg's name of the local file, whatever it looks like
// ("pipe:0.png", "tape1:a.mkv").
std::string fileUrl(const std::string& path);

}  // namespace quorvel::video
