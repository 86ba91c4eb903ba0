#include "stack_command/stack_report.h"

#include "report/json_text.h"
#include "report/text_table.h"

namespace quorvel::stack {

std::string reportJson(const StackReport& r) {
  std::vector<JsonObject> inputs;
  for (const InputReport& in : r.inputs) {
    JsonObject o;
    o.add("file", in.file).add("dx", in.shift.dx).add("dy", in.shift.dy);
    if (!in.rowDx.empty()) o.add("row_dx", JsonValue::array(in.rowDx));
    o.add("noise", in.noise).add("contributed", in.contributed);
    inputs.push_back(o);
  }
  return JsonDocument()
      .add("output", r.output)
      .add("method", r.method)
      .add("threshold", r.threshold)
      .add("align", r.align)
      .add("search", r.search)
      .add("width", r.width)
      .add("height", r.height)
      .add("channels", r.channels)
      .add("working_depth", r.workingDepth)
      .add("output_depth", r.outputDepth)
      .add("inputs", inputs)
      .add("result", JsonObject().add("noise", r.resultNoise))
      .text();
}

std::string reportTable(const StackReport& r) {
  TextTable table({{4, true}, {6}, {6}, {11}, {8}, {7}, {0, true, "  "}});
  table.row({"#", "dx", "dy", "rows moved", "noise", "used", "file"});
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const InputReport& in = r.inputs[i];
    int moved = 0;
    for (const int d : in.rowDx) moved += d != 0;
    table.row({std::to_string(i + 1), std::to_string(in.shift.dx), std::to_string(in.shift.dy), std::to_string(moved),
               fixedText(in.noise, 2), percentText(in.contributed), in.file});
  }
  return table.text() + "result noise " + fixedText(r.resultNoise, 2) + " (" + r.method + ", " +
         std::to_string(r.outputDepth) + "-bit, " + r.output + ")\n";
}

}  // namespace quorvel::stack
