// Texts the frame shows.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kRestCaption = "Quorvel";
inline constexpr std::string_view kFinishMessage = "終了しました。\rOKを押すと c.bmpとして保存します。";

inline std::string unreadableMessage(std::string_view file, std::string_view reason) {
  return std::string(file) + " を読み込めませんでした。\r" + std::string(reason);
}

inline std::string unwritableMessage(std::string_view file, std::string_view reason) {
  return std::string(file) + " を保存できませんでした。\r" + std::string(reason);
}

// Told instead of the finish message when a picture step fails; c.bmp is
// then not written.
inline std::string pictureFailedMessage(std::string_view runningCaption) {
  return std::string(runningCaption) + " に失敗しました。\rc.bmp は保存しません。";
}

}  // namespace quorvel
