// Averaging two captures channel by channel, as the hexadecimal split gives
// the channels.
#pragma once

#include <algorithm>
#include <string>

#include "raster/command_frame.h"
#include "raster/hex_channels.h"
#include "raster/numeric.h"
#include "raster/texts.h"

namespace quorvel {

// Tells the user once, before the scan, when a.bmp reaches beyond b.bmp;
// true when it did. Reads of surface B there give -1, whose split would
// otherwise ask "?b" at every such pixel.
bool noticeSourceBeyondBase(CommandContext& ctx);

enum class BlackPixels { averaged, keepBase };
enum class OutsideB { previousTexts, asWhite };

// out = toInt16((hexValue(a text) + hexValue(b text)) / 2) per channel; the
// texts are kept as the numbers they stand for.
//   BlackPixels::keepBase  a black pixel of surface A is skipped, leaving b.bmp's.
//   OutsideB::asWhite      a value of more than six hex digits splits into its
//                          first three digit pairs without a message (-1 -> 255s).
template <BlackPixels kBlack, OutsideB kOutside>
struct ChannelAveragingStep {
  HexChannelValues channelsA;  // what a.bmp's texts stand for
  HexChannelValues channelsB;  // what b.bmp's texts stand for
  bool quiet = false;          // the size notice stands for the "?b" boxes

  void beforeScan(CommandContext& ctx) {
    if constexpr (kOutside == OutsideB::previousTexts) quiet = noticeSourceBeyondBase(ctx);
  }

  void operator()(PixelTarget& t, int x, int y, ColorValue v) {
    if constexpr (kBlack == BlackPixels::keepBase) {
      if (v == 0) return;
    }
    if (!splitHexChannelValues(v, channelsA)) t.host.showMessage(kSplitFailedA);
    const ColorValue w = readPoint(t.b, x, y);
    if (!splitHexChannelValues(w, channelsB)) {
      if constexpr (kOutside == OutsideB::asWhite) {
        splitLongHex(w, channelsB);
      } else if (!quiet) {
        t.host.showMessage(kSplitFailedB);
      }
    }
    writePoint(t.result, x, y,
               composeColor(int32_t(halfTiesToEven(channelsA.red + channelsB.red)),
                            int32_t(halfTiesToEven(channelsA.green + channelsB.green)),
                            int32_t(halfTiesToEven(channelsA.blue + channelsB.blue))));
  }

  // The row at once: where surface B and the result both have the pixel,
  // both values split into their channels, so the mean needs no texts and the
  // loop runs without branches; the rest of the row goes pixel by pixel.
  void row(PixelTarget& t, int y, const ColorValue* a, int width) {
    int covered = 0;
    if (y < t.b.height() && y < t.result.height()) covered = std::min({width, t.b.width(), t.result.width()});
    const ColorValue* b = covered ? t.b.row(y) : nullptr;
    ColorValue* out = covered ? t.result.row(y) : nullptr;
    for (int x = 0; x < covered; ++x) {
      const uint32_t v = static_cast<uint32_t>(a[x]), w = static_cast<uint32_t>(b[x]);
      const uint32_t red = (v & 0xFF) + (w & 0xFF);
      const uint32_t green = (v >> 8 & 0xFF) + (w >> 8 & 0xFF);
      const uint32_t blue = (v >> 16) + (w >> 16);
      const uint32_t mean = halfOf(red) | halfOf(green) << 8 | halfOf(blue) << 16;
      if constexpr (kBlack == BlackPixels::keepBase) {
        out[x] = v == 0 ? out[x] : static_cast<ColorValue>(mean);
      } else {
        out[x] = static_cast<ColorValue>(mean);
      }
    }
    // The texts hold the last pixel split.
    for (int x = covered - 1; x >= 0; --x) {
      if (kBlack == BlackPixels::keepBase && a[x] == 0) continue;
      splitHexChannelValues(a[x], channelsA);
      splitHexChannelValues(b[x], channelsB);
      break;
    }
    for (int x = covered; x < width; ++x) (*this)(t, x, y, a[x]);
  }

  // The same on stored bytes, where every pixel of the row lies in both
  // sources (so every split succeeds and no text is kept beyond the row):
  // each byte is a channel.
  void bgrRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t bytes) const
      requires(kBlack == BlackPixels::averaged) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(halfOf(uint32_t(a[i]) + b[i]));
  }

  // halfTiesToEven for a channel sum of 0..510.
  static constexpr uint32_t halfOf(uint32_t sum) { return (sum >> 1) + (sum & (sum >> 1) & 1); }

  // Digit pairs 1-2, 3-4 and 5-6 of a hexadecimal text of 7 or 8 digits.
  static void splitLongHex(ColorValue w, HexChannelValues& out) {
    const uint32_t u = static_cast<uint32_t>(w);
    const int digits = u >= 0x10000000u ? 8 : 7;
    out.blue = int32_t((u >> (4 * (digits - 2))) & 0xFF);
    out.green = int32_t((u >> (4 * (digits - 4))) & 0xFF);
    out.red = int32_t((u >> (4 * (digits - 6))) & 0xFF);
  }
};

// menuMxx2, the standard averaging.
using StandardAveragingStep = ChannelAveragingStep<BlackPixels::averaged, OutsideB::previousTexts>;
// menuM5, the hidden black-keeping averaging: it differs from menuM5G below
// in taking a read outside b.bmp as white, without the "?b" box.
using BlackKeepingWhiteOutsideBStep = ChannelAveragingStep<BlackPixels::keepBase, OutsideB::asWhite>;

}  // namespace quorvel
