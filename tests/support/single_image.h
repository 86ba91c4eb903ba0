// Running single-image commands on an in-memory a.bmp and checking c.bmp.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "raster/texts.h"
#include "shell/command_table.h"

namespace quorvel::testing {

// A colour's channels taken by bits, apart from the program's own split, for
// references that must be able to disagree with it.
struct Rgb {
  int32_t red, green, blue;
};
inline Rgb channelsOf(ColorValue v) { return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF}; }

inline std::string describe(ColorValue v) {
  std::string text = "(";
  text += std::to_string(v % 256) + ", " + std::to_string((v / 256) % 256) + ", " + std::to_string(v / 65536) + ")";
  return text;
}

// A pixel of a.bmp and the pixel the command must leave in c.bmp.
struct PixelCase {
  std::string_view command;
  ColorValue in;
  ColorValue out;
};

// Runs each command once, on one row holding all its cases' inputs.
inline void expectPixelCases(std::span<const PixelCase> cases) {
  std::map<std::string_view, std::vector<PixelCase>> byCommand;
  for (const PixelCase& c : cases) byCommand[c.command].push_back(c);
  for (const auto& [name, own] : byCommand) {
    std::vector<ColorValue> row;
    for (const PixelCase& c : own) row.push_back(c.in);
    CommandRun r = runCommand(name, surfaceOf({row}));
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(r.c().row(0)[i], own[i].out) << name << " on " << describe(own[i].in) << " gave "
                                             << describe(r.c().row(0)[i]) << ", not " << describe(own[i].out);
    }
  }
}

// c.bmp must hold reference(v) for every pixel v of a random a.bmp.
inline void expectRandomImageMatches(std::string_view name, const std::function<ColorValue(ColorValue)>& reference,
                                     uint32_t seed) {
  const Surface a = randomSurface(64, 48, seed);
  CommandRun r = runCommand(name, a);
  ASSERT_EQ(r.c().width(), a.width());
  ASSERT_EQ(r.c().height(), a.height());
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const ColorValue v = a.row(y)[x];
      ASSERT_EQ(r.c().row(y)[x], reference(v)) << name << " on " << v << " " << describe(v);
    }
  }
}

// A command's whole caption sequence on `a`: running caption, the caption
// after each row (none when the display leaves the running caption), the
// finish message and "Quorvel" again.
inline void expectCaptions(std::string_view name, std::string_view running, const std::vector<std::string>& rows,
                           Surface a) {
  CommandRun r = runCommand(name, std::move(a));
  std::vector<std::string> expected{"caption: " + std::string(running)};
  for (const std::string& row : rows) expected.push_back("caption: " + row);
  expected.push_back("message: " + std::string(kFinishMessage));
  expected.push_back("caption: Quorvel");
  EXPECT_EQ(r.host.visible(), expected) << name;
}

}  // namespace quorvel::testing
