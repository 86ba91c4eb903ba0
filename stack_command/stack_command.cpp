#include "stack_command/stack_command.h"

#include <cstdio>
#include <memory>

#include "platform/exit_status.h"
#include "stack_command/stack_options.h"
#include "stack_command/stills_pipeline.h"
#include "stack_command/video_command.h"

namespace quorvel::stack {

int runStackCommand(int argc, char** argv) {
  StackJob s;
  const std::unique_ptr<CLI::App> app = makeStackApp(s);
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app->help().c_str(), stdout);
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quorvel-cli stack: %s\nRun 'quorvel-cli stack --help' for the options.\n", e.what());
    return kExitUsage;
  }
  if (s.inputs.size() < 2 || s.inputs.size() > static_cast<size_t>(kMaxStackInputs)) {
    std::fprintf(stderr, "quorvel-cli stack: give 2 to %d inputs, not %zu\n", kMaxStackInputs, s.inputs.size());
    return kExitUsage;
  }
  // Video inputs or a video output: the frames go through the video pipeline.
  if (video::wantsVideoStack(s.inputs, s.output)) return video::runVideoStackCommand(s);
  return runStillsStack(s);
}

}  // namespace quorvel::stack
