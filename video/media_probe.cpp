/*
 * Accepts a picture pattern by its text alone; any other path is opened with FFmpeg and judged by
 * the demuxer its probe picks.
 */
#include "video/media_probe.h"

#include <string_view>

#include "video/av_support.h"

namespace quorvel::video {

bool isVideoInput(const std::string& path) {
  if (isPicturePattern(path)) return true;
  AVFormatContext* raw = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&raw, fileUrl(path).c_str(), nullptr, &options);
  av_dict_free(&options);
  // A failed open has already freed the context.
  if (opened < 0) return false;
  FormatInput input(raw);
  const std::string_view name = raw->iformat->name;
  return name != "image2" && !name.ends_with("_pipe") && !isTextFormat(*raw->iformat);
}

}  // namespace quorvel::video
