// quorvel-stack-video's command: the stack with FFmpeg's libraries at hand.
#include <cstdio>

#include "platform/exit_status.h"
#include "platform/program_name.h"
#include "stack_command/stack_command.h"
#include "stack_command/stack_options.h"
#include "stack_command/video_command.h"
#include "video/av_support.h"

namespace quorvel::stack {

int runStackVideoCommand(int argc, char** argv) {
  StackJob job;
  int status = kExitDone;
  if (!parseStackJob(argc, argv, job, status)) return status;
  // FFmpeg's own messages (also those of a still it probes) only when asked for.
  video::showLibraryLog(job.verbose);
  // Video inputs or a video output: the frames go through the video pipeline.
  if (video::wantsVideoStack(job.inputs, job.output)) {
    if (job.referenceGiven) {
      std::fprintf(stderr, "%s: --reference takes still pictures only\nRun '%s --help' for the options.\n",
                   programName(), programName());
      return kExitUsage;
    }
    return video::runVideoStackCommand(job);
  }
  return runStills(job);
}

}  // namespace quorvel::stack
