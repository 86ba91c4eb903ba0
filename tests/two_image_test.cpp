// Fast, fast simple and black-ignoring averaging of two captures.
#include <gtest/gtest.h>

#include "raster/numeric.h"
#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

const std::string kFinish = "message: " + std::string(kFinishMessage);
const ColorValue kWhitePixel = rgb(255, 255, 255);

// The three means as worded, channel by channel or on the whole values.
ColorValue standardMean(ColorValue v, ColorValue w) {
  const Channels a = splitChannels(v), b = splitChannels(w);
  return composeColor(toInt16((a.red + b.red) / 2.0), toInt16((a.green + b.green) / 2.0),
                      toInt16((a.blue + b.blue) / 2.0));
}
ColorValue fastMean(ColorValue v, ColorValue w) {
  const Channels a = splitChannels(v), b = splitChannels(w);
  return composeColor((a.red + b.red) / 2, (a.green + b.green) / 2, (a.blue + b.blue) / 2);
}
ColorValue wholeMean(ColorValue v, ColorValue w) { return toInt32(v * 0.5 + w * 0.5); }

struct Averaging {
  const char* name;
  ColorValue (*mean)(ColorValue, ColorValue);
  bool ignoresBlack;
};
const Averaging kAveragings[] = {
    {"menuMxx2", standardMean, false}, {"menuMy3", fastMean, false}, {"menuMx1", wholeMean, false},
    {"menuM5G", standardMean, true},   {"menuMy4", fastMean, true},  {"menuM5Gs", wholeMean, true},
};

ColorValue expectedPixel(const Averaging& c, ColorValue v, ColorValue w) {
  return c.ignoresBlack && v == 0 ? w : c.mean(v, w);
}

// The worked table: a.bmp pixel, b.bmp pixel, then standard, fast, fast simple.
// No a.bmp pixel is black, so each black-ignoring command matches its twin.
TEST(FastAveraging, WorkedTable) {
  struct Case {
    ColorValue a, b, standard, fast, whole;
  };
  const Case cases[] = {
      {rgb(11, 0, 0), rgb(12, 0, 0), rgb(12, 0, 0), rgb(11, 0, 0), rgb(12, 0, 0)},
      {rgb(10, 0, 0), rgb(11, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0)},
      {rgb(0, 1, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(128, 0, 0)},
      {rgb(0, 0, 1), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 128, 0)},
      {rgb(1, 1, 1), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(128, 128, 0)},
      {rgb(255, 1, 0), rgb(255, 0, 0), rgb(255, 0, 0), rgb(255, 0, 0), rgb(127, 1, 0)},
      {rgb(255, 255, 255), rgb(0, 0, 0), rgb(128, 128, 128), rgb(127, 127, 127), rgb(0, 0, 128)},
      {rgb(128, 128, 128), rgb(127, 127, 127), rgb(128, 128, 128), rgb(127, 127, 127), rgb(0, 0, 128)},
  };
  std::vector<ColorValue> rowA, rowB;
  for (const Case& c : cases) {
    rowA.push_back(c.a);
    rowB.push_back(c.b);
  }
  struct Column {
    const char* name;
    ColorValue Case::*out;
  };
  for (const Column col : {Column{"menuMxx2", &Case::standard},
                           {"menuMy3", &Case::fast},
                           {"menuMx1", &Case::whole},
                           {"menuM5G", &Case::standard},
                           {"menuMy4", &Case::fast},
                           {"menuM5Gs", &Case::whole}}) {
    CommandRun r = runCommand(col.name, surfaceOf({rowA}), surfaceOf({rowB}));
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(r.c().row(0)[i], cases[i].*col.out) << col.name << " row " << i;
  }
}

// Random pictures with black sprinkled into both, black all down column 0:
// only the black of a.bmp is skipped, and a black first pixel ends no row.
TEST(FastAveraging, RandomImagesMatchTheWordedMeans) {
  Surface a = randomSurface(41, 19, 21), b = randomSurface(41, 19, 22);
  for (int y = 0; y < a.height(); ++y) {
    a.row(y)[0] = 0;
    a.row(y)[(y * 7) % a.width()] = 0;
    b.row(y)[(y * 5 + 3) % b.width()] = 0;
  }
  for (const Averaging& c : kAveragings) {
    for (bool swapped : {false, true}) {
      const Surface& first = swapped ? b : a;
      const Surface& second = swapped ? a : b;
      CommandRun r = runCommand(c.name, first, second);
      for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
          ASSERT_EQ(r.c().row(y)[x], expectedPixel(c, first.row(y)[x], second.row(y)[x]))
              << c.name << (swapped ? " swapped " : " ") << x << "," << y;
        }
      }
    }
    CommandRun same = runCommand(c.name, a, a);
    EXPECT_EQ(same.c(), a) << c.name;
  }
}

// c.bmp has b.bmp's size: the mean where both have a pixel, b.bmp elsewhere.
// Only the text-splitting step tells once that a.bmp reaches beyond b.bmp.
TEST(FastAveraging, SourcesOfDifferentSizes) {
  Surface big = randomSurface(7, 5, 31), small = randomSurface(4, 3, 32);
  big.row(1)[1] = 0;
  small.row(1)[2] = 0;
  for (const Averaging& c : kAveragings) {
    for (bool aIsBig : {true, false}) {
      const Surface& a = aIsBig ? big : small;
      const Surface& b = aIsBig ? small : big;
      CommandRun r = runCommand(c.name, a, b);
      ASSERT_EQ(r.c().width(), b.width()) << c.name;
      ASSERT_EQ(r.c().height(), b.height()) << c.name;
      for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
          const ColorValue want = a.contains(x, y) ? expectedPixel(c, a.row(y)[x], b.row(y)[x]) : b.row(y)[x];
          ASSERT_EQ(r.c().row(y)[x], want) << c.name << " " << x << "," << y;
        }
      }
      Events messages;
      for (const auto& e : r.host.visible()) {
        if (e.rfind("message: ", 0) == 0) messages.push_back(e);
      }
      const bool splitsTexts = c.mean == standardMean;
      EXPECT_EQ(messages.size(), aIsBig && splitsTexts ? 2u : 1u) << c.name;
      EXPECT_EQ(messages.back(), kFinish) << c.name;
    }
  }
}

// A black a.bmp is no failure: the rows still count up, the finish message
// comes and c.bmp is b.bmp. Each command shows its plain twin's caption.
TEST(BlackIgnoringAveraging, CaptionsAndAllBlackSource) {
  struct Case {
    const char* name;
    const char* caption;
    bool ignoresBlack;
  };
  const Case cases[] = {
      {"menuMy3", "Quorvel　-　画像２枚型 Quorvel（高速型）実行中...", false},
      {"menuMx1", "Quorvel　-　画像２枚型 Quorvel（高速簡易）実行中...", false},
      {"menuMy4", "Quorvel　-　画像２枚型 Quorvel（高速型）実行中...", true},
      {"menuM5G", "Quorvel　-　画像２枚型 Quorvel実行中...", true},
      {"menuM5Gs", "Quorvel　-　画像２枚型 Quorvel（高速簡易）実行中...", true},
  };
  const Surface b = randomSurface(3, 3, 41);
  for (const Case& c : cases) {
    CommandRun r = runCommand(c.name, filled(3, 3, 0), b);
    EXPECT_EQ(r.host.events, (Events{"caption: " + std::string(c.caption), "caption: 1", "yield: 0-0", "caption: 2",
                                     "yield: 1-1", "caption: 3", "yield: 2-2", kFinish, "caption: Quorvel"}))
        << c.name;
    EXPECT_TRUE(r.host.imageShown) << c.name;
    if (c.ignoresBlack) {
      EXPECT_EQ(r.c(), b) << c.name;
    }
  }
}

// Over b.bmp pixels black, black, white, black: a.bmp red 1, white, black and
// blue 1. Only exact black is skipped; the plain twins average it.
TEST(BlackIgnoringAveraging, OnlyExactBlackIsSkipped) {
  const Surface a = surfaceOf({{1, kWhitePixel, 0, rgb(0, 0, 1)}});
  const Surface b = surfaceOf({{0, 0, kWhitePixel, 0}});
  struct Case {
    const char* name;
    std::vector<ColorValue> out;
  };
  const Case cases[] = {
      {"menuM5G", {0, rgb(128, 128, 128), kWhitePixel, 0}},
      {"menuMy4", {0, rgb(127, 127, 127), kWhitePixel, 0}},
      {"menuM5Gs", {0, rgb(0, 0, 128), kWhitePixel, rgb(0, 128, 0)}},
      {"menuMxx2", {0, rgb(128, 128, 128), rgb(128, 128, 128), 0}},
      {"menuMy3", {0, rgb(127, 127, 127), rgb(127, 127, 127), 0}},
      {"menuMx1", {0, rgb(0, 0, 128), rgb(0, 0, 128), rgb(0, 128, 0)}},
  };
  for (const Case& c : cases) {
    CommandRun r = runCommand(c.name, a, b);
    EXPECT_EQ(r.c(), surfaceOf({c.out})) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
