#include "video/media_probe.h"

#include <string_view>

#include "video/av_support.h"

namespace quorvel::video {

bool isVideoInput(const std::string& path) {
  if (isPicturePattern(path)) return true;
  AVFormatContext* raw = nullptr;
  av_log_set_level(AV_LOG_ERROR);
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  FormatInput input(raw);
  const std::string_view name = raw->iformat->name;
  return name != "image2" && !name.ends_with("_pipe") && !isTextFormat(*raw->iformat);
}

}  // namespace quorvel::video
