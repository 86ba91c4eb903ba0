#include "video/av_support.h"

#include <string_view>

extern "C" {
#include <libavutil/error.h>
}

namespace quorvel::video {

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

FramePtr refFrame(const AVFrame* frame) {
  FramePtr copy(av_frame_alloc());
  if (!copy || av_frame_ref(copy.get(), frame) < 0) return nullptr;
  return copy;
}

// A "%d" with an optional width ("%06d") anywhere in the path.
bool isPicturePattern(const std::string& path) {
  for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    size_t i = at + 1;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
    if (i < path.size() && path[i] == 'd') return true;
  }
  return false;
}

bool isTextFormat(const AVInputFormat& format) { return std::string_view(format.name) == "tty"; }

FormatInput openInput(const std::string& path, std::string& reason) {
  AVFormatContext* raw = nullptr;
  const AVInputFormat* format = isPicturePattern(path) ? av_find_input_format("image2") : nullptr;
  const int opened = avformat_open_input(&raw, path.c_str(), format, nullptr);
  if (opened < 0) {
    reason = avErrorText(opened);
    return nullptr;
  }
  FormatInput input(raw);
  if (isTextFormat(*raw->iformat)) {
    reason = "a text file";
    return nullptr;
  }
  const int found = avformat_find_stream_info(raw, nullptr);
  if (found < 0) {
    reason = avErrorText(found);
    return nullptr;
  }
  return input;
}

}  // namespace quorvel::video
