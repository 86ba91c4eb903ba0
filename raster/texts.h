// Every text the program shows its user, in one place for translators and
// reviewers: captions, message boxes and the help text. The menu items'
// captions stand beside their names in the menu tree (shell/menu_tree.cpp).
// Lines inside a box are separated by "\r".
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// ---- Window caption ------------------------------------------------------

inline constexpr std::string_view kRestCaption = "Quorvel";  // also the boxes' title

// Running captions, shown from the start of a command's scan. Some hidden
// commands show a visible one's.
namespace caption {
inline constexpr std::string_view kAveraging = "Quorvel　-　画像２枚型 Quorvel実行中...";
inline constexpr std::string_view kFastAveraging = "Quorvel　-　画像２枚型 Quorvel（高速型）実行中...";
inline constexpr std::string_view kFastSimpleAveraging = "Quorvel　-　画像２枚型 Quorvel（高速簡易）実行中...";
// The block transfers show theirs before any file is looked at.
inline constexpr std::string_view kSrcAnd = "BitBlt-SRCAND";
inline constexpr std::string_view kSrcErase = "BitBlt-SRCERASE";
inline constexpr std::string_view kSrcInvert = "BitBlt-SRCINVERT";
inline constexpr std::string_view kMonotone = "Quorvel　-　モノトーン実行中...";
inline constexpr std::string_view kBinarise = "Quorvel　-　白黒二値化実行中...";
inline constexpr std::string_view kNegative = "Quorvel　-　ネガポジ反転実行中...";
inline constexpr std::string_view kBrg = "Quorvel　-　RGB => BRG 実行中...";
inline constexpr std::string_view kGbr = "Quorvel　-　RGB => GBR 実行中...";
inline constexpr std::string_view kRbg = "Quorvel　-　RGB => RBG 実行中...";
inline constexpr std::string_view kGrb = "Quorvel　-　RGB => GRB 実行中...";
inline constexpr std::string_view kBgr = "Quorvel　-　RGB => BGR 実行中...";
inline constexpr std::string_view kBlur = "Quorvel　-　ぶれフィルタ実行中...";
inline constexpr std::string_view kNight = "Quorvel　-　夜フィルタ実行中...";
inline constexpr std::string_view kOldPhoto = "Quorvel　-　古い写真フィルタ実行中...";
inline constexpr std::string_view kStrongSunset = "Quorvel　-　夕焼け(強)フィルタ実行中...";
inline constexpr std::string_view kWeakSunset = "Quorvel　-　夕焼け(弱)フィルタ実行中...";
inline constexpr std::string_view kSine = "Quorvel　-　サインフィルタ実行中...";
inline constexpr std::string_view kCosine = "Quorvel　-　コサインフィルタ実行中...";
inline constexpr std::string_view kTangent = "Quorvel　-　タンジェントフィルタ実行中...";
inline constexpr std::string_view kArcTangent = "Quorvel　-　アークタンジェントフィルタ実行中...";
inline constexpr std::string_view kLogarithm = "Quorvel　-　自然対数フィルタ実行中...";
inline constexpr std::string_view kExponential = "Quorvel　-　逆対数フィルタ実行中...";
inline constexpr std::string_view kNoiseReduction = "Quorvel　-　広範囲２次元ＮＲ 実行中...";
}  // namespace caption

// ---- Message boxes of the image commands -----------------------------------

inline constexpr std::string_view kFinishMessage = "終了しました。\rOKを押すと c.bmpとして保存します。";

// The hexadecimal split of a value from surface A or B failed.
inline constexpr std::string_view kSplitFailedA = "?a";
inline constexpr std::string_view kSplitFailedB = "?b";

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

// Told once before the averaging's scan when a.bmp reaches beyond b.bmp;
// the sizes are "width×height".
inline std::string sourceBeyondBaseMessage(std::string_view sizeA, std::string_view sizeB) {
  return "a.bmp（" + std::string(sizeA) + "）が b.bmp（" + std::string(sizeB) + "）からはみ出しています。\r" +
         "はみ出した部分は平均化されず、c.bmp は b.bmp の大きさになります。";
}

// ---- Message boxes of the file commands ------------------------------------

// The one question the program asks (OK or Cancel).
inline std::string replaceQuestion(std::string_view source, std::string_view backup) {
  const std::string s(source);
  return s + "をc.bmpで置き換えます。\r\r現在の " + s + "は、一時的に " + std::string(backup) +
         "にコピーされ、\r次回、このコマンド実行した時に消去されます。";
}

inline std::string replacedMessage(std::string_view source) {
  return std::string(source) + "をc.bmpで置き換えました。";
}

inline std::string deleteFailedMessage(std::string_view file, std::string_view reason) {
  return std::string(file) + " を削除できませんでした。\r" + std::string(reason);
}

inline std::string renameFailedMessage(std::string_view from, std::string_view to, std::string_view reason) {
  return std::string(from) + " の名前を " + std::string(to) + " に変更できませんでした。\r" + std::string(reason);
}

// A replacement that could not take the folder: another program's
// replacement in it went on past the wait.
inline std::string replaceBlockedMessage(std::string_view source, std::string_view reason) {
  return std::string(source) + " を置き換えられませんでした。\r" + std::string(reason);
}

// The window's open-folder item when no file browser could be started.
inline std::string folderNotOpenedMessage(std::string_view folder) {
  return "フォルダを開けませんでした。\r" + std::string(folder);
}

// A command that stopped on an exception (the window; the twin prints
// "quorvel-cli: internal error: ..." instead).
inline std::string stoppedMessage(std::string_view reason) {
  return "コマンドを最後まで実行できませんでした。\r" + std::string(reason);
}
inline constexpr std::string_view kInternalErrorPrefix = "内部エラー: ";

// ---- Reasons ---------------------------------------------------------------

// The `reason` in the messages above is what the file and picture layer
// reports (raster/failure.h, in English there); the window words it in
// Japanese through shell/reason_texts_ja.cpp.

// ---- Help view -------------------------------------------------------------

// Ten lines, each ended by a carriage return and a line feed.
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
