#include "shell/command_table.h"

#include "combine/averaging.h"
#include "combine/black_ignoring.h"
#include "combine/raster_ops.h"
#include "filters/atmosphere.h"
#include "filters/blur.h"
#include "filters/channels.h"
#include "filters/functions.h"
#include "filters/noise_reduction.h"
#include "filters/scan_only.h"
#include "filters/sunset.h"
#include "filters/tone.h"
#include "shell/file_commands.h"

namespace quorvel {
namespace {

using enum Sources;
using enum RowDisplay;

constexpr std::string_view kTwoImage = "Quorvel　-　画像２枚型 Quorvel実行中...";
constexpr std::string_view kTwoImageFast = "Quorvel　-　画像２枚型 Quorvel（高速型）実行中...";
constexpr std::string_view kTwoImageWhole = "Quorvel　-　画像２枚型 Quorvel（高速簡易）実行中...";
constexpr std::string_view kMonotone = "Quorvel　-　モノトーン実行中...";
constexpr std::string_view kNegative = "Quorvel　-　ネガポジ反転実行中...";
constexpr std::string_view kNight = "Quorvel　-　夜フィルタ実行中...";
constexpr std::string_view kSunsetWeak = "Quorvel　-　夕焼け(弱)フィルタ実行中...";

// name, alias, {sources, running caption, row-number display}, routine
constexpr CommandEntry kCommands[] = {
    // File menu
    {"abmp", "show-a", {}, &showAbmp, true},
    {"bbmp", "show-b", {}, &showBbmp, true},
    {"loadc", "show-c", {}, &showCbmp, true},
    {"menuMzz4", "replace-a", {}, &replaceAbmp},
    {"menuMzz5", "replace-b", {}, &replaceBbmp},

    // Two-image menu
    {"menuMy3", "average-fast", {aAndB, kTwoImageFast, rowNumber}, &scanCommand<FastAveragingStep>},
    {"menuMxx2", "average", {aAndB, kTwoImage, rowNumber}, &scanCommand<StandardAveragingStep>},
    {"menuM5", "average-keep-black", {aAndB, kTwoImage, rowNumberAndHeight}, &scanCommand<BlackKeepingAveragingStep>},
    {"menuMx1", "average-whole", {aAndB, kTwoImageWhole, rowNumber}, &scanCommand<FastSimpleAveragingStep>},
    {"menuMy4", "ignore-black-fast", {aAndB, kTwoImageFast, rowNumber}, &scanCommand<BlackIgnoringFastStep>},
    {"menuM5G", "ignore-black", {aAndB, kTwoImage, rowNumber}, &scanCommand<BlackIgnoringStandardStep>},
    {"menuM5Gs", "ignore-black-whole", {aAndB, kTwoImageWhole, rowNumber}, &scanCommand<BlackIgnoringFastSimpleStep>},
    {"menuMxx1", "and", {aAndB, "BitBlt-SRCAND", none}, &rasterCombineCommand<kSrcAnd>},
    {"menuBitBltSRCERASE", "erase", {aAndB, "BitBlt-SRCERASE", none}, &rasterCombineCommand<kSrcErase>},
    {"menuBitBltSRCINVERT", "xor", {aAndB, "BitBlt-SRCINVERT", none}, &rasterCombineCommand<kSrcInvert>},

    // Filter menu
    {"menuMy2", "monotone-rounded", {aOnly, kMonotone, rowNumber}, &scanCommand<RoundedMonotoneStep>},
    {"menuMz5", "monotone", {aOnly, kMonotone, none}, &scanCommand<MonotoneStep>},
    {"menuMx3", "binarize", {aOnly, "Quorvel　-　白黒二値化実行中...", none}, &scanCommand<BlackWhiteBinariseStep>},
    {"menuMx2", "binarize-blue", {aOnly, kMonotone, rowNumberAndHeight}, &scanCommand<BlueBinariseStep>},
    {"menuMz1", "negative", {aOnly, kNegative, none}, &scanCommand<NegativeStep>},
    {"menuMzz1", "rgb-brg", {aOnly, "Quorvel　-　RGB => BRG 実行中...", none}, &scanCommand<permutation::BrgStep>},
    {"menuMz6", "rgb-gbr", {aOnly, "Quorvel　-　RGB => GBR 実行中...", none}, &scanCommand<permutation::GbrStep>},
    {"menuMz7", "rgb-rbg", {aOnly, "Quorvel　-　RGB => RBG 実行中...", none}, &scanCommand<permutation::RbgStep>},
    {"menuMzz2", "rgb-grb", {aOnly, "Quorvel　-　RGB => GRB 実行中...", none}, &scanCommand<permutation::GrbStep>},
    {"manuMzz3", "rgb-bgr", {aOnly, "Quorvel　-　RGB => BGR 実行中...", none}, &scanCommand<permutation::BgrStep>},
    {"b", "blur", {aOnly, "Quorvel　-　ぶれフィルタ実行中...", none}, &scanCommand<BlurStep>},
    {"menuMy1", "night", {aOnly, kNight, none}, &scanCommand<NightStep>},
    {"menuO1", "old-photo", {aOnly, "Quorvel　-　古い写真フィルタ実行中...", none}, &scanCommand<OldPhotoStep>},
    {"menuMy5", "sunset-strong", {aOnly, "Quorvel　-　夕焼け(強)フィルタ実行中...", none}, &scanCommand<StrongSunsetStep>},
    {"menuMy6", "sunset-weak", {aOnly, kSunsetWeak, none}, &scanCommand<WeakSunsetStep>},
    {"menuMy7", "sin", {aOnly, "Quorvel　-　サインフィルタ実行中...", none}, &scanCommand<SineFilterStep>},
    {"menuMy8", "cos", {aOnly, "Quorvel　-　コサインフィルタ実行中...", none}, &scanCommand<CosineFilterStep>},
    {"menuMy12", "tan", {aOnly, "Quorvel　-　タンジェントフィルタ実行中...", none}, &scanCommand<TangentFilterStep>},
    {"menuMy9", "atan", {aOnly, "Quorvel　-　アークタンジェントフィルタ実行中...", none}, &scanCommand<ArcTangentFilterStep>},
    {"menuMy10", "log", {aOnly, "Quorvel　-　自然対数フィルタ実行中...", none}, &scanCommand<LogarithmFilterStep>},
    {"menuMy11", "exp", {aOnly, "Quorvel　-　逆対数フィルタ実行中...", own}, &scanCommand<ExponentialFilterStep>},

    // Hidden top-level items
    {"a", "scan", {aOnly, kNight, rowNumber}, &scanCommand<ScanOnlyStep>},
    {"menuMz2", "shift-rounded", {aOnly, kNegative, none}, &scanCommand<RoundedShiftStep>},
    {"menuMz3", "posterize", {aOnly, kSunsetWeak, own}, &scanCommand<PosteriseStep>},
    {"menuMz4", "noise-reduction", {aOnly, "Quorvel　-　広範囲２次元ＮＲ 実行中...", own}, &wideRangeNoiseReduction},
};

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

const CommandEntry* findCommand(std::string_view key) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == key || (!entry.alias.empty() && entry.alias == key)) return &entry;
  }
  return nullptr;
}

}  // namespace quorvel
