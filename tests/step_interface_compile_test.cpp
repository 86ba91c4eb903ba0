// Table rows whose steps and parameters do not go together must not compile.
// Built once per CASE by the test suite: CASE 0 is a sound row and must
// compile, every other case must fail.
#include "filters/functions.h"
#include "raster/command_frame.h"

namespace quorvel {
namespace {

struct PlainStep {
  void operator()(PixelTarget&, int, int, ColorValue) {}
};
struct CaptionOfAnotherForm {
  void operator()(PixelTarget&, int, int, ColorValue) {}
  int rowCaption(int rows) const { return rows; }
};
struct BeforeScanOfAnotherForm {
  void operator()(PixelTarget&, int, int, ColorValue) {}
  void beforeScan() {}
};
struct RowOfAnotherForm {
  void operator()(PixelTarget&, int, int, ColorValue) {}
  void row(PixelTarget&, int, ColorValue*, int) {}
};
struct ReachOfAnotherForm {
  static constexpr double kRowReach = 1;
  void operator()(PixelTarget&, int, int, ColorValue) {}
};
struct Picture {
  bool operator()(CommandContext&, Failure&) { return true; }
};

using enum Sources;
using enum RowDisplay;

#if CASE == 0
constexpr FrameCommand kRows[] = {
    frameCommand<PlainStep>({aOnly, "x", rowNumber}),
    frameCommand<ExponentialFilterStep>({aOnly, "x", own}),
    frameCommand<SineFilterStep>({aOnly, "x", none}),
    frameCommand<Picture>({aAndB, "x", none}),
};
#elif CASE == 1
constexpr FrameCommand kRow = frameCommand<PlainStep>({aOnly, "x", own});  // nothing to show
#elif CASE == 2
constexpr FrameCommand kRow = frameCommand<SineFilterStep>({aOnly, "x", own});  // only exp captions
#elif CASE == 3
constexpr FrameCommand kRow = frameCommand<ExponentialFilterStep>({aOnly, "x", rowNumber});  // caption unseen
#elif CASE == 4
constexpr FrameCommand kRow = frameCommand<CaptionOfAnotherForm>({aOnly, "x", own});
#elif CASE == 5
constexpr FrameCommand kRow = frameCommand<BeforeScanOfAnotherForm>({aOnly, "x", none});
#elif CASE == 6
constexpr FrameCommand kRow = frameCommand<RowOfAnotherForm>({aOnly, "x", none});
#elif CASE == 7
constexpr FrameCommand kRow = frameCommand<ReachOfAnotherForm>({aOnly, "x", none});
#elif CASE == 8
constexpr FrameCommand kRow = frameCommand<Picture>({aAndB, "x", rowNumber});
#elif CASE == 9
constexpr FrameCommand kRow = frameCommand<Picture, PlainStep>({aAndB, "x", none});
#endif

}  // namespace
}  // namespace quorvel
