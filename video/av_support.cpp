/*
 * Opens local captures through FFmpeg and hands out its objects in owning handles. Opening reads
 * the container's header first and the streams' parameters second, so a caller can check the
 * claimed frame size in between; openInput does both at once. A failed step leaves its text in the
 * caller's reason.
 */
#include "video/av_support.h"

#include <algorithm>
#include <string_view>

extern "C" {
#include <libavutil/error.h>
}

namespace quorvel::video {

void showLibraryLog(bool shown) { av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_QUIET); }

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, FFmpeg still writes a generic text with the number.
  av_strerror(code, text, sizeof text);
  return text;
}

FramePtr refFrame(const AVFrame* frame) {
  FramePtr copy(av_frame_alloc());
  if (!copy || av_frame_ref(copy.get(), frame) < 0) return nullptr;
  return copy;
}

// A "%d" with an optional width ("%06d") anywhere in the path.
bool isTextFormat(const AVInputFormat& format) { return std::string_view(format.name) == "tty"; }

std::string fileUrl(const std::string& path) { return "file:" + path; }

FormatInput openInput(const std::string& path, std::string& reason, const char* formats, const char* codecs) {
  FormatInput input = openInputHeader(path, reason, formats, codecs);
  if (!input || !findStreamInfo(*input, reason)) return nullptr;
  return input;
}

FormatInput openInputHeader(const std::string& path, std::string& reason, const char* formats, const char* codecs) {
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    reason = "out of memory";
    return nullptr;
  }
  // The context frees these strings when it goes, so it needs copies of its own.
  if (formats) raw->format_whitelist = av_strdup(formats);
  if (codecs) raw->codec_whitelist = av_strdup(codecs);
  const AVInputFormat* format = isPicturePattern(path) ? av_find_input_format("image2") : nullptr;
  AVDictionary* options = nullptr;
  // The limit also holds for whatever the container itself refers to.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&raw, fileUrl(path).c_str(), format, &options);
  av_dict_free(&options);
  if (opened < 0) {
    reason = avErrorText(opened);
    return nullptr;
  }
  // Owned only from here: a failed avformat_open_input has already freed the context.
  FormatInput input(raw);
  if (isTextFormat(*raw->iformat)) {
    reason = "a text file";
    return nullptr;
  }
  return input;
}

bool findStreamInfo(AVFormatContext& input, std::string& reason) {
  const int found = avformat_find_stream_info(&input, nullptr);
  if (found < 0) {
    reason = avErrorText(found);
    return false;
  }
  return true;
}

}  // namespace quorvel::video
