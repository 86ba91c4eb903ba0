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

}  // namespace quorvel
