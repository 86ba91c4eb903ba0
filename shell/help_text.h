// The help view's text: ten lines, each ended by a carriage return and a line feed.
#pragma once

#include <string_view>

namespace quorvel {

inline constexpr std::string_view kHelpText =
    "Quorvel 説明\r\n"
    "\r\n"
    "このソフトは、同じフォルダにある画像ファイルを比較して平均化します。\r\n"
    "(a.bmp と b.bmp )\r\n"
    "これらのファイルを同じフォルダにあらかじめ用意しておいてください。\r\n"
    "\r\n"
    "\r\n"
    "ビデオキャプチャにおいて、同じ場面の画像を２枚取込んで\r\n"
    "この処理をする事により、画像のアナログによるノイズが目立たなくなります。\r\n"
    "\r\n";

}  // namespace quorvel
