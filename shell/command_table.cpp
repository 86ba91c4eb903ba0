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

// name, alias, then the routine: a file command, or frameCommand<the steps>(
// {sources, running caption, row-number display}), checked as it compiles;
// or name and the window's own action
constexpr CommandEntry kCommands[] = {
    // File menu
    {"abmp", "show-a", &showAbmp, true},
    {"bbmp", "show-b", &showBbmp, true},
    {"loadc", "show-c", &showCbmp, true},
    {"menuMzz4", "replace-a", &replaceAbmp},
    {"menuMzz5", "replace-b", &replaceBbmp},
    {"menuOpenFolder", WindowAction::openFolder},
    {"HelpForm", WindowAction::showHelp},
    {"menuEnd", WindowAction::endProgram},

    // Two-image menu
    {"menuMy3", "average-fast", frameCommand<FastAveragingStep>({aAndB, kTwoImageFast, rowNumber})},
    {"menuMxx2", "average", frameCommand<StandardAveragingStep>({aAndB, kTwoImage, rowNumber})},
    {"menuM5", "average-keep-black", frameCommand<BlackKeepingAveragingStep>({aAndB, kTwoImage, rowNumberAndHeight})},
    {"menuMx1", "average-whole", frameCommand<FastSimpleAveragingStep>({aAndB, kTwoImageWhole, rowNumber})},
    {"menuMy4", "ignore-black-fast", frameCommand<BlackIgnoringFastStep>({aAndB, kTwoImageFast, rowNumber})},
    {"menuM5G", "ignore-black", frameCommand<BlackIgnoringStandardStep>({aAndB, kTwoImage, rowNumber})},
    {"menuM5Gs", "ignore-black-whole", frameCommand<BlackIgnoringFastSimpleStep>({aAndB, kTwoImageWhole, rowNumber})},
    {"menuMxx1", "and", frameCommand<SrcAndStep>({aAndB, "BitBlt-SRCAND", none})},
    {"menuBitBltSRCERASE", "erase", frameCommand<SrcEraseStep>({aAndB, "BitBlt-SRCERASE", none})},
    {"menuBitBltSRCINVERT", "xor", frameCommand<SrcInvertStep>({aAndB, "BitBlt-SRCINVERT", none})},

    // Filter menu
    {"menuMy2", "monotone-rounded", frameCommand<RoundedMonotoneStep>({aOnly, kMonotone, rowNumber})},
    {"menuMz5", "monotone", frameCommand<MonotoneStep>({aOnly, kMonotone, none})},
    {"menuMx3", "binarize", frameCommand<BlackWhiteBinariseStep>({aOnly, "Quorvel　-　白黒二値化実行中...", none})},
    {"menuMx2", "binarize-blue", frameCommand<BlueBinariseStep>({aOnly, kMonotone, rowNumberAndHeight})},
    {"menuMz1", "negative", frameCommand<NegativeStep>({aOnly, kNegative, none})},
    {"menuMzz1", "rgb-brg", frameCommand<permutation::BrgStep>({aOnly, "Quorvel　-　RGB => BRG 実行中...", none})},
    {"menuMz6", "rgb-gbr", frameCommand<permutation::GbrStep>({aOnly, "Quorvel　-　RGB => GBR 実行中...", none})},
    {"menuMz7", "rgb-rbg", frameCommand<permutation::RbgStep>({aOnly, "Quorvel　-　RGB => RBG 実行中...", none})},
    {"menuMzz2", "rgb-grb", frameCommand<permutation::GrbStep>({aOnly, "Quorvel　-　RGB => GRB 実行中...", none})},
    {"manuMzz3", "rgb-bgr", frameCommand<permutation::BgrStep>({aOnly, "Quorvel　-　RGB => BGR 実行中...", none})},
    {"b", "blur", frameCommand<BlurStep>({aOnly, "Quorvel　-　ぶれフィルタ実行中...", none})},
    {"menuMy1", "night", frameCommand<NightStep>({aOnly, kNight, none})},
    {"menuO1", "old-photo", frameCommand<OldPhotoStep>({aOnly, "Quorvel　-　古い写真フィルタ実行中...", none})},
    {"menuMy5", "sunset-strong", frameCommand<StrongSunsetStep>({aOnly, "Quorvel　-　夕焼け(強)フィルタ実行中...", none})},
    {"menuMy6", "sunset-weak", frameCommand<WeakSunsetStep>({aOnly, kSunsetWeak, none})},
    {"menuMy7", "sin", frameCommand<SineFilterStep>({aOnly, "Quorvel　-　サインフィルタ実行中...", none})},
    {"menuMy8", "cos", frameCommand<CosineFilterStep>({aOnly, "Quorvel　-　コサインフィルタ実行中...", none})},
    {"menuMy12", "tan", frameCommand<TangentFilterStep>({aOnly, "Quorvel　-　タンジェントフィルタ実行中...", none})},
    {"menuMy9", "atan", frameCommand<ArcTangentFilterStep>({aOnly, "Quorvel　-　アークタンジェントフィルタ実行中...", none})},
    {"menuMy10", "log", frameCommand<LogarithmFilterStep>({aOnly, "Quorvel　-　自然対数フィルタ実行中...", none})},
    {"menuMy11", "exp", frameCommand<ExponentialFilterStep>({aOnly, "Quorvel　-　逆対数フィルタ実行中...", own})},

    // Hidden top-level items
    {"a", "scan", frameCommand<ScanOnlyStep>({aOnly, kNight, rowNumber})},
    {"menuMz2", "shift-rounded", frameCommand<RoundedShiftStep>({aOnly, kNegative, none})},
    {"menuMz3", "posterize", frameCommand<PosteriseStep>({aOnly, kSunsetWeak, own})},
    {"menuMz4", "noise-reduction", frameCommand<SmoothingStep, EdgeRestoringStep>({aOnly, "Quorvel　-　広範囲２次元ＮＲ 実行中...", own})},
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
