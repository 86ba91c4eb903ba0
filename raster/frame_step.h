// What a command hands the frame to run between its opening and its closing:
// pixel steps, each run by one scan of surface A, or one picture step that
// makes the whole result at once in place of a scan.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/command.h"

namespace quorvel {

// What a per-pixel step may touch.
struct PixelTarget {
  const Surface& a;
  const Surface& b;
  Surface& result;
  FrameHost& host;
};

// The optional parts of a pixel step, each in the one form the frame calls:
//   std::string rowCaption(int rows) const   the caption after each row, for RowDisplay::own
//   static constexpr int kRowReach           rows above and below y that the step writes
//   static constexpr int kReadReach          rows above and below y that the step reads of the
//                                            sources (a scan in rows holds no others)
//   void row(PixelTarget&, int y, const ColorValue* row, int width)
//                                            a whole row at once, writing exactly
//                                            what the pixel form would
//   void beforeScan(CommandContext&)         run just before the step's scan
//   void bgrRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t bytes) const
//                                            the row as blue, green, red bytes, for
//                                            files that store them so (see StepsBgrBytes)
template <class Step>
concept CaptionsRows = requires(const Step& step, int rows) {
  { step.rowCaption(rows) } -> std::same_as<std::string>;
};
template <class Step>
concept ReachesRows = requires {
  requires std::same_as<decltype(Step::kRowReach), const int>;
  requires Step::kRowReach >= 0;
};
template <class Step>
concept ReadsRows = requires {
  requires std::same_as<decltype(Step::kReadReach), const int>;
  requires Step::kReadReach >= 0;
};
// A byte form of a two-image step: the pixels of a row where surface A,
// surface B and the result surface all have it, as the blue, green and red
// bytes a file stores them in, written as the pixel form would write them.
template <class Step>
concept StepsBgrBytes = requires(const Step& step, uint8_t* out, const uint8_t* a, const uint8_t* b, size_t bytes) {
  { step.bgrRow(out, a, b, bytes) } -> std::same_as<void>;
};
template <class Step>
concept StepsWholeRows = requires(Step& step, PixelTarget& t, int y, const ColorValue* row, int width) {
  { step.row(t, y, row, width) } -> std::same_as<void>;
};
template <class Step>
concept PreparesScan = requires(Step& step, CommandContext& ctx) {
  { step.beforeScan(ctx) } -> std::same_as<void>;
};

namespace step_parts {
// Whether a member of the part's name is there at all, whatever its form.
template <class Step>
concept namesRowCaption = requires {
  &Step::rowCaption;
};
template <class Step>
concept namesRowReach = requires {
  &Step::kRowReach;
};
template <class Step>
concept namesReadReach = requires {
  &Step::kReadReach;
};
template <class Step>
concept namesRow = requires {
  &Step::row;
};
template <class Step>
concept namesBeforeScan = requires {
  &Step::beforeScan;
};
template <class Step>
concept namesBgrRow = requires {
  &Step::bgrRow;
};
}  // namespace step_parts

// step(target, x, y, v) for the pixel v read at (x, y) of surface A. A member
// named like an optional part but of another form fails the concept, so the
// frame never leaves a part out silently.
template <class Step>
concept PixelStep = requires(Step& step, PixelTarget& t, int x, int y, ColorValue v) {
  { step(t, x, y, v) } -> std::same_as<void>;
}
&&(!step_parts::namesRowCaption<Step> || CaptionsRows<Step>)&&(!step_parts::namesRowReach<Step> || ReachesRows<Step>)&&(
    !step_parts::namesReadReach<Step> ||
    ReadsRows<Step>)&&(!step_parts::namesRow<Step> ||
                       StepsWholeRows<Step>)&&(!step_parts::namesBeforeScan<Step> ||
                                               PreparesScan<Step>)&&(!step_parts::namesBgrRow<Step> ||
                                                                     StepsBgrBytes<Step>);

// step(ctx, reason) makes the whole result surface from the loaded sources;
// false, with `reason` saying why, when it could not.
template <class Step>
concept PictureStep = requires(Step& step, CommandContext& ctx, Failure& reason) {
  { step(ctx, reason) } -> std::same_as<bool>;
};

// Called only where a table row is checked at compile time: each name says
// what is wrong with the row, and calling it stops the compilation there.
namespace frame_row_errors {
void ownRowDisplayNeedsRowCaptionInEveryPass();
void rowCaptionIsShownOnlyWithRowDisplayOwn();
void pictureStepHasNoRowDisplay();
}  // namespace frame_row_errors

}  // namespace quorvel
