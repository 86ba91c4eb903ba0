/*
 * Describes a finished stack twice from the same StackReport: as JSON for a file and as a text
 * table for the terminal. reportOfJob fills in what is known from the job and the picture's shape;
 * the caller adds the inputs, noise and dropout results before either text is made. Both texts
 * leave out dropout and reference details that do not apply.
 */
#include "stack_command/stack_report.h"

#include "report/json_text.h"
#include "report/text_table.h"
#include "stack_command/stack_options.h"

namespace quorvel::stack {

StackReport reportOfJob(const StackJob& job, int width, int height, int channels, int workingDepth, int outputDepth) {
  StackReport report;
  report.output = job.output;
  report.method = std::string(methodName(job.method));
  // The option is in 8-bit units, and 257 maps 255 to 65535 exactly: a threshold of 16 is reported
  // as 4112 at 16 bits.
  report.threshold = job.threshold * (workingDepth == 16 ? 257 : 1);
  report.align = std::string(alignName(job.align));
  report.search = job.search;
  report.width = width;
  report.height = height;
  report.channels = channels;
  report.workingDepth = workingDepth;
  report.outputDepth = outputDepth;
  return report;
}

std::string reportJson(const StackReport& r) {
  std::vector<JsonObject> inputs;
  for (const InputReport& in : r.inputs) {
    JsonObject o;
    o.add("file", in.file).add("dx", in.shift.dx).add("dy", in.shift.dy);
    // Without row alignment the key is absent rather than an empty array.
    if (!in.rowDx.empty()) o.add("row_dx", JsonValue::array(in.rowDx));
    o.add("noise", in.noise).add("contributed", in.contributed);
    // The key's presence tells that dropouts were searched for, so zero samples mean none were
    // found.
    if (r.dropouts) {
      o.add("dropouts",
            JsonObject().add("samples", in.dropoutSamples).add("runs", in.dropoutRuns).add("filled", in.filled));
    }
    inputs.push_back(o);
  }
  JsonDocument doc;
  addStackHeader(doc, r)
      .add("channels", r.channels)
      .add("working_depth", r.workingDepth)
      .add("output_depth", r.outputDepth);
  // 0 means no reference was given, and both keys are then left out.
  if (r.reference > 0) doc.add("reference", r.reference).add("reference_reason", r.referenceWhy);
  JsonObject result;
  result.add("noise", r.resultNoise);
  if (r.dropouts) result.add("filled", r.filled);
  return doc.add("inputs", inputs).add("result", result).text();
}

std::string reportTable(const StackReport& r) {
  // With dropouts found, a column of the samples marked in each input (and its runs).
  std::vector<TextTable::Column> columns = {{4, true}, {6}, {6}, {11}, {8}, {7}};
  std::vector<std::string> head = {"#", "dx", "dy", "rows moved", "noise", "used"};
  if (r.dropouts) {
    // Headings, columns and each row's cells must grow together and in the same order, with the
    // file last: seven columns, or nine with dropouts.
    columns.insert(columns.end(), {{10}, {6}});
    head.insert(head.end(), {"dropouts", "(runs)"});
  }
  columns.push_back({0, true, "  "});
  head.push_back("file");
  TextTable table(columns);
  table.row(head);
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const InputReport& in = r.inputs[i];
    int moved = 0;
    // Counts the rows with a shift of their own, not how far they moved: 0, 1, -2, 0 gives 2.
    // Without row alignment the list is empty and the cell shows 0.
    for (const int d : in.rowDx) moved += d != 0;
    // Inputs are numbered from 1, as --offset and --reference number them.
    std::vector<std::string> cells = {std::to_string(i + 1), std::to_string(in.shift.dx), std::to_string(in.shift.dy),
                                      std::to_string(moved), fixedText(in.noise, 2),      percentText(in.contributed)};
    if (r.dropouts)
      cells.insert(cells.end(), {std::to_string(in.dropoutSamples), "(" + std::to_string(in.dropoutRuns) + ")"});
    cells.push_back(in.file);
    table.row(cells);
  }
  std::string text = table.text();
  if (r.reference > 0) text += "reference " + std::to_string(r.reference) + ": " + r.referenceWhy + "\n";
  // The closing line gives the noise, then method, depth and output in brackets, such as (mean,
  // 8-bit, out.png).
  text += "result noise " + fixedText(r.resultNoise, 2) + " (" + r.method + ", " + std::to_string(r.outputDepth) +
          "-bit, " + r.output + ")";
  if (r.dropouts) text += ", " + std::to_string(r.filled) + " pixels filled";
  return text + "\n";
}

}  // namespace quorvel::stack
