/*
 * Turns a filled-in VideoStackReport into text: JSON with the details, a table for people, and a
 * CSV of which capture frame went into which output frame. The functions only read the report and
 * share no state, so they can be called in any order, but only after the run has summed up its
 * shares, noise and leaves. Negative frame numbers mean "none" and become null, a dash or a word;
 * stretches are stored half open, with the end being the first frame after them.
 */
#include "video/video_report.h"

#include "report/json_text.h"
#include "report/text_table.h"

namespace quorvel::video {

std::string reportJson(const VideoStackReport& r) {
  std::vector<JsonObject> inputs;
  for (const CaptureSummary& c : r.captures) {
    // The lists inside an input are built as text and put in raw, so the brackets and commas here
    // must make valid JSON by themselves; an empty list comes out as [].
    std::string away = "[";
    for (size_t k = 0; k < c.leaves.size(); ++k) {
      const Leave& l = c.leaves[k];
      // A null `to` means the capture was still away when the run ended.
      away += (k ? ", " : "") + JsonObject()
                                    .add("from", l.from)
                                    .add("to", l.to >= 0 ? JsonValue(l.to) : JsonValue(nullptr))
                                    .add("why", desyncName(l.why))
                                    .line();
    }
    std::string unsure = "[";
    for (size_t k = 0; k < c.unsureMoves.size(); ++k) {
      unsure +=
          (k ? ", " : "") + JsonObject().add("from", c.unsureMoves[k].first).add("to", c.unsureMoves[k].second).line();
    }
    JsonObject o;
    // `picture_offset` is in thumbnail cells, as the frame sync found it, while `dx` and `dy` are
    // the median of the shifts used in stacking, so the two are not to be compared number for
    // number. `failure` appears here but not in the table.
    o.add("file", c.path)
        .add("offset", c.offset)
        .add("offset_given", c.offsetGiven)
        .add("frames_used", c.framesUsed)
        .add("stopped_at", c.stoppedAt >= 0 ? JsonValue(c.stoppedAt) : JsonValue(nullptr))
        .add("failure", c.failure.empty() ? JsonValue(nullptr) : JsonValue(c.failure))
        .add("away", JsonValue::raw(away + "]"))
        .add("picture_offset", JsonValue::raw("[" + JsonValue(double{c.pictureShift.x}).text() + ", " +
                                              JsonValue(double{c.pictureShift.y}).text() + "]"))
        .add("dx", c.shift.dx)
        .add("dy", c.shift.dy)
        .add("noise", c.noise)
        .add("contributed", c.share)
        .add("unsure_moves", JsonValue::raw(unsure + "]"));
    // The key is left out when detection was off, so that zero counts always mean a search that
    // found nothing.
    if (r.dropouts) {
      o.add("dropouts",
            JsonObject().add("samples", c.dropoutSamples).add("runs", c.dropoutRuns).add("filled", c.filled));
    }
    inputs.push_back(o);
  }
  std::vector<JsonObject> desyncs;
  for (const Desync& d : r.desyncs) {
    // `input` counts from 1, so input 2 is the second entry of the `inputs` array.
    desyncs.push_back(JsonObject()
                          .add("frame", d.frame)
                          .add("input", d.capture)
                          .add("kind", desyncName(d.kind))
                          .add("count", d.count)
                          .add("input_frame", d.captureFrame));
  }
  JsonDocument doc;
  // The header's fields come first, then the video's own. The frame rate is written as a fraction
  // because one such as 30000/1001 has no exact decimal form.
  return addStackHeader(doc, r)
      .add("format", r.format)
      .add("frame_rate", std::to_string(r.frameRate.num) + "/" + std::to_string(r.frameRate.den))
      .add("first_frame", r.firstFrame)
      .add("frames", r.frames)
      .add("interrupted", r.interrupted)
      .add("inputs", inputs)
      .add("desyncs", desyncs)
      .add("result",
           r.dropouts ? JsonObject().add("noise", r.noise).add("filled", r.filled) : JsonObject().add("noise", r.noise))
      .text();
}

std::string reportTable(const VideoStackReport& r) {
  // With dropouts found, a column of each capture's samples marked (and its runs).
  std::vector<TextTable::Column> columns = {{5, true}, {32, true}, {7}, {8}, {9}, {7}, {6}};
  std::vector<std::string> head = {"input", "file", "offset", "frames", "stopped", "share", "noise"};
  if (r.dropouts) {
    // The two extra columns, their headings here and the cells added to each row below hang on the
    // same flag and must change together, in the same order.
    columns.insert(columns.end(), {{10}, {6}});
    head.insert(head.end(), {"dropouts", "(runs)"});
  }
  TextTable captures(columns);
  captures.row(head);
  for (size_t i = 0; i < r.captures.size(); ++i) {
    const CaptureSummary& c = r.captures[i];
    std::vector<std::string> cells = {std::to_string(i + 1),
                                      c.path,
                                      std::to_string(c.offset),
                                      std::to_string(c.framesUsed),
                                      c.stoppedAt >= 0 ? std::to_string(c.stoppedAt) : "-",
                                      percentText(c.share),
                                      fixedText(c.noise, 2)};
    if (r.dropouts) {
      cells.insert(cells.end(), {std::to_string(c.dropoutSamples), "(" + std::to_string(c.dropoutRuns) + ")"});
    }
    captures.row(cells);
  }
  std::string text = captures.text() + "result: " + std::to_string(r.frames) + " frames " + r.format + ", noise " +
                     fixedText(r.noise, 2) + (r.dropouts ? ", " + std::to_string(r.filled) + " pixels filled" : "") +
                     "\n";
  if (r.desyncs.empty()) {
    text += "no desyncs\n";
  } else {
    TextTable desyncs({{8}, {5}, {9}, {0, true, "  "}});
    desyncs.row({"frame", "input", "its frame", "desync"});
    for (const Desync& d : r.desyncs) {
      // A count of 3 adds " x3" after the name; a single desync gets no count. The capture number
      // already starts at 1, unlike the loop indexes, which need + 1.
      desyncs.row({std::to_string(d.frame), std::to_string(d.capture), std::to_string(d.captureFrame),
                   desyncName(d.kind) + (d.count > 1 ? " x" + std::to_string(d.count) : std::string())});
    }
    text += desyncs.text();
  }
  // Why each capture was away, and for how long.
  for (size_t i = 0; i < r.captures.size(); ++i) {
    for (const Leave& l : r.captures[i].leaves) {
      // The last frame away is printed, not the first one back: a leave from 500 with `to` 525
      // reads "from frame 500 to 524", and one without an end reads "from frame 500 on".
      text += "input " + std::to_string(i + 1) + " away from frame " + std::to_string(l.from) +
              (l.to >= 0 ? " to " + std::to_string(l.to - 1) : std::string(" on")) + ": " + desyncName(l.why) + "\n";
    }
  }
  // Where a capture's move was not sure, and the last sure one was kept.
  for (size_t i = 0; i < r.captures.size(); ++i) {
    const auto& unsure = r.captures[i].unsureMoves;
    if (unsure.empty()) continue;
    int64_t frames = 0;
    // Half-open stretches add up without a + 1: [10, 14) and [20, 21) make 4 + 1 = 5 frames. They
    // were recorded in frame order, so the front one holds the earliest frame.
    for (const auto& [from, to] : unsure) frames += to - from;
    text += "input " + std::to_string(i + 1) + " kept its last sure move on " + std::to_string(frames) +
            (frames == 1 ? " frame" : " frames") + ", from frame " + std::to_string(unsure.front().first) + "\n";
  }
  return text;
}

std::string frameMapCsv(const VideoStackReport& r) {
  std::string text = "frame";
  for (size_t i = 0; i < r.captures.size(); ++i) text += ",input " + std::to_string(i + 1);
  text += "\n";
  for (const SyncedFrame& f : r.frameMap) {
    text += std::to_string(f.frame);
    // The header has a column per capture and this loop one per source, so a frame needs exactly
    // one source for each capture, in the same order, or the columns slip.
    for (size_t i = 0; i < f.sources.size(); ++i) {
      text += ',';
      // A number is the capture's own frame, so a capture that started 7 frames early has 7 beside
      // output frame 0. A negative source gives the reason instead, which needs an entry in
      // `absent` at the same index.
      text += f.sources[i] >= 0 ? std::to_string(f.sources[i]) : std::string(absenceName(f.absent[i]));
    }
    text += "\n";
  }
  return text;
}

}  // namespace quorvel::video
