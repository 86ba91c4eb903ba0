/*
 * Turns the command line into a filled StackJob, or into a message and an exit status.
 * makeStackApp builds the option table, whose callbacks write straight into the job through
 * references, using small parsers for values with their own syntax. parseStackJob runs that table,
 * then makes the checks that need several options at once: the number of inputs, the dropout
 * options and clashing file paths. A value refused inside a callback is thrown as a validation
 * error and caught there with the other parse errors.
 */
#include "stack_command/stack_options.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/build_version.h"
#include "platform/exit_status.h"
#include "platform/program_name.h"
#include "raster/row_bands.h"
#include "stack/plane_stack.h"
#include "stack_command/dropout_steps.h"
#include "stack_command/run_files.h"

namespace quorvel::stack {
namespace {

// Keeps the table's order, in which the allowed names are then handed to the membership check.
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
  // The membership check runs before the callback, so the lookup there finds a value and can be
  // dereferenced. Both references are held by the callback, so the target and the name table must
  // outlive the app. The default shown in the help is the target's value at this moment.
  return app
      .add_option_function<std::string>(
          flag, [&into, &names](const std::string& name) { into = *choiceNamed(names, name); }, description)
      ->check(CLI::IsMember(namesOf(names)))
      ->default_str(std::string(choiceName(names, into)));
}

bool parseInteger(std::string_view text, int64_t& value) {
  // from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: 12x is refused although 12 was read, and value may then
  // already hold 12. Callers must not use it after false. A number beyond 64 bits is refused as
  // well.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// --offset N=K: input N (2 or more) starts K frames after the first (K < 0: before).
void parseOffset(std::string_view text, std::map<int, int64_t>& offsets) {
  const size_t eq = text.find('=');
  int64_t capture = 0, offset = 0;
  // The missing equals sign is tested first, because eq + 1 would otherwise wrap to 0 and read the
  // whole text as the offset. Input 1 is refused since the offsets are counted from it. For
  // example, 3=-10 stores -10 under key 3.
  if (eq == std::string_view::npos || !parseInteger(text.substr(0, eq), capture) ||
      !parseInteger(text.substr(eq + 1), offset) || capture < 2 || capture > kMaxStackInputs || offset < -kMostFrames ||
      offset > kMostFrames) {
    throw CLI::ValidationError(
        "--offset takes N=K: input N (2 to 64) shows the first input's frame 0 at its frame K (|K| < 2^40)");
  }
  // Giving the same input twice keeps the later offset.
  offsets[static_cast<int>(capture)] = offset;
}

// --frames START:COUNT (COUNT may be left out: to the end).
void parseFrames(std::string_view text, int64_t& start, int64_t& count) {
  const size_t colon = text.find(':');
  // Set before parsing, so a missing count means to the end. 100:50 gives start 100 and count 50;
  // 100 and 100: both give start 100 and count -1; 100:0 is refused.
  count = -1;
  const bool ok = parseInteger(text.substr(0, colon), start) && start >= 0 && start <= kMostFrames &&
                  (colon == std::string_view::npos || colon + 1 == text.size() ||
                   (parseInteger(text.substr(colon + 1), count) && count > 0));
  if (!ok) throw CLI::ValidationError("--frames takes START:COUNT (frames of the first input, from 0; COUNT > 0)");
}

// --memory SIZE: bytes, or with K, M or G (binary units).
int64_t parseMemory(std::string_view text) {
  int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k': unit = int64_t{1} << 10; break;
      case 'M':
      case 'm': unit = int64_t{1} << 20; break;
      case 'G':
      case 'g': unit = int64_t{1} << 30; break;
      default: break;
    }
    // Only a recognised unit letter is cut off; any other trailing letter stays and makes the
    // number fail to parse.
    if (unit > 1) text.remove_suffix(1);
  }
  int64_t count = 0;
  constexpr int64_t kLeast = int64_t{64} << 20, kMost = int64_t{1} << 44;
  // The limit is divided by the unit before anything is multiplied, so the product cannot
  // overflow. For 512M the unit is 2^20 and the count may be at most 2^24; 512 passes, and the
  // product of 536870912 bytes is above the least size, 67108864.
  if (!parseInteger(text, count) || count <= 0 || count > kMost / unit || count * unit < kLeast) {
    throw CLI::ValidationError("--memory takes a size from 64M to 16384G (bytes, or with K, M or G)");
  }
  return count * unit;
}

}  // namespace

// Options not given leave their fields alone, so the defaults are those the job holds when it
// comes in, and the help shows them.
std::unique_ptr<CLI::App> makeStackApp(StackJob& job) {
  auto owned = std::make_unique<CLI::App>("Stacks 2 to 64 captures of one scene into one picture.", programName());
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
  // The job's 0 for a depth not given cannot be typed, so the later stages can tell a chosen depth
  // from the default.
  app.add_option("--depth", job.depth, "bits per channel of the output (default: the inputs', 8 for BMP)")
      ->check(CLI::IsMember({8, 16}));
  app.add_option("--report", job.report, "writes what was done as JSON to this file")->type_name("FILE");
  app.add_option("--threads", job.threads,
                 "threads to stack on (0: one per usable core, or QUORVEL_THREADS); the result does not depend on it")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option_function<std::string>(
         "--dropouts", [&job](const std::string& mode) { job.detectDropouts = mode == "detect"; },
         "none, or detect: dropouts found in the captures are left out and, where every capture has one, filled "
         "from the lines above and below (then one input is enough)")
      ->check(CLI::IsMember({"none", "detect"}))
      ->default_str("none");
  app.add_option("--dropout-threshold", job.dropoutThreshold,
                 "how far a dropout lies from its lines above and below, in 8-bit units of one channel (x 3 on the "
                 "sum of R, G and B, x 257 at 16 bits); 0: twice the measured noise")
      ->check(CLI::Range(0, 765))
      ->capture_default_str();
  app.add_option("--dropout-map", job.dropoutMap,
                 "writes a PNG of the output's size: at each pixel bit N-1 set where capture N had a dropout "
                 "(8-bit grey up to 8 captures, 16-bit up to 16)")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--reference",
         [&job](const std::string& text) {
           // Set for an explicit 1 too, which the number alone could not tell from the default;
           // runStills takes the whole-picture path on this flag.
           job.referenceGiven = true;
           int64_t n = 0;
           if (text == "auto") {
             // 0 stands for auto and is free for it, because typed numbers start at 1.
             job.reference = 0;
           } else if (parseInteger(text, n) && n >= 1 && n <= kMaxStackInputs) {
             job.reference = static_cast<int>(n);
           } else {
             throw CLI::ValidationError("--reference takes N (an input's number, from 1) or auto");
           }
         },
         "the capture the others are registered to, by its number (default 1), or auto: the one with the fewest "
         "dropouts and the lowest noise")
      ->default_str("1");
  app.add_option_function<std::vector<std::string>>(
      "--offset",
      [&job](const std::vector<std::string>& texts) {
        // The option's values arrive together as one list, and the first bad one ends the parse.
        for (const std::string& text : texts) parseOffset(text, job.offsets);
      },
      "video: input N shows the first input's frame 0 at its frame K (N=K)");
  app.add_option_function<std::string>(
      "--frames", [&job](const std::string& text) { parseFrames(text, job.firstFrame, job.frameCount); },
      "video: only the first input's frames START:COUNT (after sync)");
  app.add_option("--sync-search", job.syncSearch, "video: start offsets are searched within +- this many frames")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_option("--frame-map", job.frameMap, "video: write per output frame which frame of each input built it (CSV)");
  app.add_flag("--keep-partial", job.keepPartial, "video: on Ctrl-C keep the frames written as a shorter file");
  app.add_option_function<std::string>(
      "--memory", [&job](const std::string& text) { job.memory = parseMemory(text); },
      "video: the memory the decoders, encoders and frames in flight may take (default: by the frame size, "
      "512M to 4G)");
  // by-frame is the one value the check lets through, so the callback need not look at its text.
  app.add_option_function<std::string>(
         "--mixed-rates", [&job](const std::string&) { job.mixedRates = true; },
         "video: by-frame stacks captures of other frame rates frame n with frame n (else they are refused)")
      ->check(CLI::IsMember({"by-frame"}));
  app.add_flag("-v,--verbose", job.verbose, "video: FFmpeg's own messages on standard error");
  app.add_option("-o,--output", job.output,
                 "the result: .bmp, .png, .tif or .tiff; for video .mkv or a numbered pattern (frames/%06d.png)")
      ->type_name("FILE")
      ->required();
  // The number of inputs is not limited here: the least number depends on --dropouts, so
  // parseStackJob counts them once everything is parsed.
  app.add_option("inputs", job.inputs,
                 "the captures: BMP, PNG or TIFF files of one size, or video captures (probed) or patterns")
      ->type_name("FILE")
      ->required();
  app.set_version_flag("--version", versionLine(programName()), "shows the version and the commit it was built from");
  app.footer(
      "Exit status: 0 done; 2 usage error; 3 an input could not be read, the inputs differ in size, or the output's\n"
      "format or depth is not supported or it could not be written (nothing is written then); 4 a video\n"
      "stack was interrupted (the partial output is removed, or kept with --keep-partial).");
  return owned;
}

namespace {

// Returns false in every case, so that parseStackJob can report a problem and leave in one
// statement.
bool usageError(int& status, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", programName(), problem.c_str(), programName());
  status = kExitUsage;
  return false;
}

}  // namespace

// On success the status is left as the caller set it; it is written only when the run ends here.
bool parseStackJob(int argc, char** argv, StackJob& job, int& status) {
  const std::unique_ptr<CLI::App> app = makeStackApp(job);
  try {
    // Help and version requests arrive as exceptions derived from ParseError. Their handlers must
    // stay ahead of the general one, or asking for help would end as a usage error.
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app->help().c_str(), stdout);
    status = kExitDone;
    return false;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s\n", versionLine(programName()).c_str());
    status = kExitDone;
    return false;
  } catch (const CLI::ParseError& e) {
    // An unknown option is told before anything it may have kept from being given.
    for (const std::string& word : app->remaining()) {
      // A lone dash is not taken for an option.
      if (word.size() > 1 && word[0] == '-') return usageError(status, "unknown option " + word);
    }
    return usageError(status, e.what());
  }
  // A single capture is enough with dropout detection, as its gaps can be filled from neighbouring
  // lines. Without it, one input gives "give 2 to 64 inputs, not 1" and the hint about --dropouts
  // detect.
  const size_t fewest = job.detectDropouts ? 1 : 2;
  if (job.inputs.size() < fewest || job.inputs.size() > static_cast<size_t>(kMaxStackInputs)) {
    return usageError(status, "give " + std::to_string(fewest) + " to " + std::to_string(kMaxStackInputs) +
                                  " inputs, not " + std::to_string(job.inputs.size()) +
                                  (job.inputs.size() == 1 ? " (one alone with --dropouts detect)" : ""));
  }
  // An empty text means the dropout options fit together.
  if (const std::string problem = dropoutOptionsProblem(job); !problem.empty()) return usageError(status, problem);
  // The workers of every stage, stills or video, readers and writers.
  if (job.threads > 0) bandPlan().threads = job.threads;
  // The message already names the option and both files, so it is printed without the pointer to
  // the help.
  if (std::string message; !checkTextPaths({job.report, job.frameMap}, job.output, job.inputs, message)) {
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
    status = kExitUsage;
    return false;
  }
  return true;
}

}  // namespace quorvel::stack
