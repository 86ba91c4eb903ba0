#include "video/av_support.h"

#include <regex>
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

bool isPicturePattern(const std::string& path) {
  static const std::regex pattern(R"(%0?[0-9]*d)");
  return std::regex_search(path, pattern);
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
