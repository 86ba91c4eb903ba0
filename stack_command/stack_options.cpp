#include "stack_command/stack_options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/exit_status.h"

namespace quorvel::stack {
namespace {

template <class Choice>
std::vector<std::string> namesOf(const ChoiceNames<Choice>& names) {
  std::vector<std::string> out;
  for (const auto& [name, value] : names) out.emplace_back(name);
  return out;
}

// A choice by its name, as a typed option: the check names the choices.
template <class Choice>
CLI::Option* addChoice(CLI::App& app, const std::string& flag, Choice& into, const ChoiceNames<Choice>& names,
                       const std::string& description) {
  return app
      .add_option_function<std::string>(
          flag, [&into, &names](const std::string& name) { into = *choiceNamed(names, name); }, description)
      ->check(CLI::IsMember(namesOf(names)))
      ->default_str(std::string(choiceName(names, into)));
}

bool parseInteger(std::string_view text, int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// --offset N=K: input N (2 or more) starts K frames after the first (K < 0: before).
void parseOffset(std::string_view text, std::map<int, int64_t>& offsets) {
  const size_t eq = text.find('=');
  int64_t capture = 0, offset = 0;
  if (eq == std::string_view::npos || !parseInteger(text.substr(0, eq), capture) ||
      !parseInteger(text.substr(eq + 1), offset) || capture < 2 || capture > INT32_MAX) {
    throw CLI::ValidationError(
        "--offset takes N=K: input N (2 or more) shows the first input's frame 0 at its frame K");
  }
  offsets[static_cast<int>(capture)] = offset;
}

// --frames START:COUNT (COUNT may be left out: to the end).
void parseFrames(std::string_view text, int64_t& start, int64_t& count) {
  const size_t colon = text.find(':');
  count = -1;
  const bool ok = parseInteger(text.substr(0, colon), start) && start >= 0 &&
                  (colon == std::string_view::npos || colon + 1 == text.size() ||
                   (parseInteger(text.substr(colon + 1), count) && count > 0));
  if (!ok) throw CLI::ValidationError("--frames takes START:COUNT (frames of the first input, from 0; COUNT > 0)");
}

}  // namespace

std::unique_ptr<CLI::App> makeStackApp(StackJob& job) {
  auto owned =
      std::make_unique<CLI::App>("Stacks 2 to 64 captures of one scene into one picture.", "quorvel-cli stack");
  CLI::App& app = *owned;
  addChoice(app, "--method", job.method, kMethodNames,
            "mean, median or smart-mean (the mean of the values within the threshold of the median)");
  app.add_option("--threshold", job.threshold, "smart-mean's threshold in 8-bit units (x 257 at 16 bits)")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  addChoice(app, "--align", job.align, kAlignNames,
            "none, shift (one translation per capture) or rows (then one shift per row)");
  app.add_option("--search", job.search, "the largest shift searched, in pixels")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option("--depth", job.depth, "bits per channel of the output (default: the inputs', 8 for BMP)")
      ->check(CLI::IsMember({8, 16}));
  app.add_option("--report", job.report, "writes what was done as JSON to this file");
  app.add_option("--threads", job.threads, "threads to stack on (0: every core); the result does not depend on it")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option_function<std::vector<std::string>>(
      "--offset",
      [&job](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) parseOffset(text, job.offsets);
      },
      "video: input N shows the first input's frame 0 at its frame K (N=K)");
  app.add_option_function<std::string>(
      "--frames", [&job](const std::string& text) { parseFrames(text, job.firstFrame, job.frameCount); },
      "video: only the first input's frames START:COUNT (after sync)");
  app.add_option("--sync-search", job.syncSearch, "video: start offsets are searched within +- this many frames")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_flag("--keep-partial", job.keepPartial, "video: on Ctrl-C keep the frames written as a shorter file");
  app.add_option("-o,--output", job.output,
                 "the result: .bmp, .png, .tif or .tiff; for video .mkv or a numbered pattern (frames/%06d.png)")
      ->required();
  app.add_option("inputs", job.inputs,
                 "the captures: BMP, PNG or TIFF files of one size, or video captures (probed) or patterns")
      ->required();
  app.footer(
      "Exit status: 0 done; 2 usage error; 3 an input could not be read, the inputs differ in size, or the output's\n"
      "format or depth is not supported or it could not be written (nothing is written then); 4 a video\n"
      "stack was interrupted (the partial output is removed, or kept with --keep-partial).");
  return owned;
}

// Parses the command line into `job`; false with the exit status when the
// run ends here (help, or a usage error).
bool parseStackJob(int argc, char** argv, StackJob& job, int& status) {
  const std::unique_ptr<CLI::App> app = makeStackApp(job);
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app->help().c_str(), stdout);
    status = kExitDone;
    return false;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quorvel-cli stack: %s\nRun 'quorvel-cli stack --help' for the options.\n", e.what());
    status = kExitUsage;
    return false;
  }
  if (job.inputs.size() < 2 || job.inputs.size() > static_cast<size_t>(kMaxStackInputs)) {
    std::fprintf(stderr, "quorvel-cli stack: give 2 to %d inputs, not %zu\n", kMaxStackInputs, job.inputs.size());
    status = kExitUsage;
    return false;
  }
  return true;
}

}  // namespace quorvel::stack
