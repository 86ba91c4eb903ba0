// quorvel-stack-video's command: the stack with FFmpeg's libraries at hand.
#include "platform/exit_status.h"
#include "stack_command/stack_command.h"
#include "stack_command/stack_options.h"
#include "stack_command/stills_pipeline.h"
#include "stack_command/video_command.h"

namespace quorvel::stack {

int runStackVideoCommand(int argc, char** argv) {
  StackJob job;
  int status = kExitDone;
  if (!parseStackJob(argc, argv, job, status)) return status;
  // Video inputs or a video output: the frames go through the video pipeline.
  if (video::wantsVideoStack(job.inputs, job.output)) return video::runVideoStackCommand(job);
  return runStillsStack(job);
}

}  // namespace quorvel::stack
