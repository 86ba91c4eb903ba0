// The scan in bands of rows: each band runs a copy of the command's step on
// rows of its own, the bands run across the cores, and what the user sees
// (row captions, the step's boxes, the row yields) is told in scan order once
// a batch of bands has ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "raster/command.h"
#include "raster/frame_step.h"
#include "raster/pixel_scan.h"
#include "raster/row_bands.h"

namespace quorvel {

// Rows above and below the scanned row that a step writes and reads of the
// sources; none unless the step declares them.
template <class Step>
constexpr int rowReach() {
  if constexpr (ReachesRows<Step>) return Step::kRowReach;
  return 0;
}
template <class Step>
constexpr int readReach() {
  if constexpr (ReadsRows<Step>) return Step::kReadReach;
  return 0;
}

// The host a band's step talks to: it keeps the boxes and the row ends for
// the frame to tell in order.
class BandRecord final : public QuietHost {
 public:
  struct Event {
    bool rowEnd;       // else a box
    int rows;          // rows finished, at a row end
    std::string text;  // the box's text, or the step's own row caption
  };
  std::vector<Event> events;
  bool recording = false;  // off while the band scans rows of its neighbours

  void showMessage(std::string_view text) override {
    if (recording) events.push_back({false, 0, std::string(text)});
  }
};

// Scans rows from..to-1 of t.a with `step`, a row at a time as PixelScan does.
// Rows ownFrom..ownTo-1 are the band's own: only there are the step's boxes
// kept, and after each of them the row end goes into `record`, with the
// step's own caption when it has one.
template <class Step>
void scanBandRows(Step& step, PixelTarget& t, BandRecord& record, int from, int to, int ownFrom, int ownTo) {
  auto rowStep = [&](int y, const ColorValue* row, int width) {
    record.recording = y >= ownFrom && y < ownTo;
    if constexpr (StepsWholeRows<Step>) {
      step.row(t, y, row, width);
    } else {
      for (int x = 0; x < width; ++x) step(t, x, y, row[x]);
    }
  };
  auto rowDone = [&](int rows) {
    if (record.recording) {
      std::string caption;
      if constexpr (CaptionsRows<Step>) caption = step.rowCaption(rows);
      record.events.push_back({true, rows, std::move(caption)});
    }
    record.recording = false;
    return true;
  };
  PixelScanRows(t.a, from, to, rowStep, rowDone);
}

// The caption after `rows` finished rows, for the displays the frame knows.
std::string rowCaption(const FrameHost& host, const Surface& a, RowDisplay display, int rows);

// Tells one band's record to the host: each box, and after each row its
// caption and the yield over the rows the step may have written. False when
// the program is ending.
template <class Step>
bool tellBand(FrameHost& host, const Surface& a, const FrameParams& params, const BandRecord& record) {
  constexpr int reach = rowReach<Step>();
  for (const BandRecord::Event& e : record.events) {
    if (!e.rowEnd) {
      host.showMessage(e.text);
      continue;
    }
    if (params.display == RowDisplay::own) {
      if constexpr (CaptionsRows<Step>) host.setCaption(e.text);
    } else if (params.display != RowDisplay::none) {
      host.setCaption(rowCaption(host, a, params.display, e.rows));
    }
    if (!host.yieldToWindow(e.rows - 1 - reach, e.rows - 1 + reach)) return false;
  }
  return true;
}

// F6 on whole surfaces: bands of surface A's rows, each band's step a copy
// of `step` (after its beforeScan), owning the result rows of its band and
// scanning its neighbours' nearest rows too where its writes reach into its
// own. A step's state therefore must not carry from row to row beyond what
// the row itself sets, which holds for every step of the program: the
// texts of the hexadecimal split stand in only for a value that does not
// split, which no surface holds, or for a read outside b.bmp, whose point
// lies outside the result surface too. Returns false when the program is ending.
template <class Step>
bool scanWholeInBands(FrameHost& host, Surfaces& s, const FrameParams& params, const Step& step) {
  constexpr int reach = rowReach<Step>();
  const int height = s.a.width() == 0 ? 0 : s.a.height();
  const int count = bandCount(height, s.a.width());
  std::vector<BandRecord> records(static_cast<size_t>(count));
  auto work = [&](int i) {
    const int first = bandStart(0, height, count, i), end = bandStart(0, height, count, i + 1);
    if (first == end) return;
    // The first and last bands own the result rows beyond surface A's too.
    const int ownFirst = i == 0 ? 0 : first;
    const int ownEnd = i == count - 1 ? s.result.height() : end;
    Surface result = Surface::view(s.result, ownFirst, ownEnd - ownFirst);
    BandRecord& record = records[static_cast<size_t>(i)];
    PixelTarget t{s.a, s.b, result, record};
    Step band = step;
    scanBandRows(band, t, record, std::max(0, first - reach), std::min(height, end + reach), first, end);
  };
  auto reported = [&](int i) {
    BandRecord& record = records[static_cast<size_t>(i)];
    const bool going = tellBand<Step>(host, s.a, params, record);
    record.events = {};
    return going;
  };
  return runBands(count, work, reported);
}

}  // namespace quorvel
