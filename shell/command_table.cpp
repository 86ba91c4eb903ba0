/*
 * Binds the names by which a menu item or a command-line user asks for work to the code that does
 * it. The rows form one constant array built at compile time, and the argument types of a row pick
 * its constructor: a frame command brings its parameters and routine, a plain routine leaves the
 * parameters at their defaults, and a window action leaves the routine null. Form1 joins the whole
 * table to its menu tree once and also looks up single rows by name. Its runCommand deals with the
 * window action first, so a row whose routine is null never reaches the call that runs routines.
 */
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
#include "raster/texts.h"
#include "shell/file_commands.h"

namespace quorvel {
namespace {

using enum Sources;
using enum RowDisplay;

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
    {"menuMy3", "average-fast", frameCommand<FastAveragingStep>({aAndB, caption::kFastAveraging, rowNumber})},
    {"menuMxx2", "average", frameCommand<StandardAveragingStep>({aAndB, caption::kAveraging, rowNumber})},
    {"menuM5", "average-keep-black",
     frameCommand<BlackKeepingWhiteOutsideBStep>({aAndB, caption::kAveraging, rowNumberAndHeight})},
    {"menuMx1", "average-whole",
     frameCommand<FastSimpleAveragingStep>({aAndB, caption::kFastSimpleAveraging, rowNumber})},
    {"menuMy4", "ignore-black-fast", frameCommand<BlackIgnoringFastStep>({aAndB, caption::kFastAveraging, rowNumber})},
    {"menuM5G", "ignore-black", frameCommand<BlackIgnoringStandardStep>({aAndB, caption::kAveraging, rowNumber})},
    {"menuM5Gs", "ignore-black-whole",
     frameCommand<BlackIgnoringFastSimpleStep>({aAndB, caption::kFastSimpleAveraging, rowNumber})},
    {"menuMxx1", "and", frameCommand<SrcAndStep>({aAndB, caption::kSrcAnd, none})},
    {"menuBitBltSRCERASE", "erase", frameCommand<SrcEraseStep>({aAndB, caption::kSrcErase, none})},
    {"menuBitBltSRCINVERT", "xor", frameCommand<SrcInvertStep>({aAndB, caption::kSrcInvert, none})},

    // Filter menu
    {"menuMy2", "monotone-rounded", frameCommand<RoundedMonotoneStep>({aOnly, caption::kMonotone, rowNumber})},
    {"menuMz5", "monotone", frameCommand<MonotoneStep>({aOnly, caption::kMonotone, none})},
    {"menuMx3", "binarize", frameCommand<BlackWhiteBinariseStep>({aOnly, caption::kBinarise, none})},
    {"menuMx2", "binarize-blue", frameCommand<BlueBinariseStep>({aOnly, caption::kMonotone, rowNumberAndHeight})},
    {"menuMz1", "negative", frameCommand<NegativeStep>({aOnly, caption::kNegative, none})},
    {"menuMzz1", "rgb-brg", frameCommand<permutation::BrgStep>({aOnly, caption::kBrg, none})},
    {"menuMz6", "rgb-gbr", frameCommand<permutation::GbrStep>({aOnly, caption::kGbr, none})},
    {"menuMz7", "rgb-rbg", frameCommand<permutation::RbgStep>({aOnly, caption::kRbg, none})},
    {"menuMzz2", "rgb-grb", frameCommand<permutation::GrbStep>({aOnly, caption::kGrb, none})},
    {"manuMzz3", "rgb-bgr", frameCommand<permutation::BgrStep>({aOnly, caption::kBgr, none})},
    {"b", "blur", frameCommand<BlurStep>({aOnly, caption::kBlur, none})},
    {"menuMy1", "night", frameCommand<NightStep>({aOnly, caption::kNight, none})},
    {"menuO1", "old-photo", frameCommand<OldPhotoStep>({aOnly, caption::kOldPhoto, none})},
    {"menuMy5", "sunset-strong", frameCommand<StrongSunsetStep>({aOnly, caption::kStrongSunset, none})},
    {"menuMy6", "sunset-weak", frameCommand<WeakSunsetStep>({aOnly, caption::kWeakSunset, none})},
    {"menuMy7", "sin", frameCommand<SineFilterStep>({aOnly, caption::kSine, none})},
    {"menuMy8", "cos", frameCommand<CosineFilterStep>({aOnly, caption::kCosine, none})},
    {"menuMy12", "tan", frameCommand<TangentFilterStep>({aOnly, caption::kTangent, none})},
    {"menuMy9", "atan", frameCommand<ArcTangentFilterStep>({aOnly, caption::kArcTangent, none})},
    {"menuMy10", "log", frameCommand<LogarithmFilterStep>({aOnly, caption::kLogarithm, none})},
    {"menuMy11", "exp", frameCommand<ExponentialFilterStep>({aOnly, caption::kExponential, own})},

    // Hidden top-level items
    {"a", "scan", frameCommand<ScanOnlyStep>({aOnly, caption::kNight, rowNumber})},
    {"menuMz2", "shift-rounded", frameCommand<RoundedShiftStep>({aOnly, caption::kNegative, none})},
    {"menuMz3", "posterize", frameCommand<PosteriseStep>({aOnly, caption::kWeakSunset, own})},
    {"menuMz4", "noise-reduction",
     frameCommand<SmoothingStep, EdgeRestoringStep>({aOnly, caption::kNoiseReduction, own})},
};

}  // namespace

// The span only views the array and copies nothing. The array lives as long as the program, so
// callers may keep pointers to its rows; the window's menu actions hold such pointers in their
// handlers for later clicks.
std::span<const CommandEntry> commandTable() { return kCommands; }

// Walks the rows from the top and returns the first match, so a key that was one row's name and
// another's alias would go to the upper row. Keep a new name or alias distinct from both columns:
// "a" is already the name of the scan row, for instance. The result points into the table and must
// not be deleted.
const CommandEntry* findCommand(std::string_view key) {
  for (const CommandEntry& entry : kCommands) {
    // Both comparisons take the whole string: "average" passes over the "average-fast" row and
    // stops at menuMxx2, the same row that the key "menuMxx2" finds. Rows with a window action
    // have no alias, and without the test for an empty one an empty key would match the first of
    // them, menuOpenFolder.
    if (entry.name == key || (!entry.alias.empty() && entry.alias == key)) return &entry;
  }
  // An unknown key ends here, as does one that differs only in case, such as "Average". Callers
  // must test for null before using the row; Form1::runMenuItem treats it as fatal.
  return nullptr;
}

}  // namespace quorvel
