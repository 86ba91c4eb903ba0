#include "stack_command/stack_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "pictures/picture_files.h"
#include "platform/exit_status.h"
#include "platform/os.h"
#include "platform/program_name.h"
#include "stack_command/dropout_steps.h"
#include "stack_command/stack_options.h"
#include "stack_command/stills_pipeline.h"
#include "stack_command/stills_whole.h"

namespace quorvel::stack {
namespace {

// Stills in and out beyond doubt: every input a picture file by its first
// bytes, the output a picture by its name and no numbered pattern.
bool plainlyStills(const StackJob& job) {
  if (formatOfName(job.output) == PictureFormat::unknown || job.output.find('%') != std::string::npos) return false;
  for (const std::string& input : job.inputs) {
    if (formatOfFile(input) == PictureFormat::unknown) return false;
  }
  return true;
}

int startVideoProgram(char** argv) {
  // The name it was invoked by stays the first argument, for its messages.
  const std::string program = (programFolder() / "quorvel-stack-video").string();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", programName(), program.c_str(), std::strerror(errno));
  return kExitFailed;
}

}  // namespace

int runStills(const StackJob& job) {
  if (!job.dropoutMap.empty() && dropoutMapIsVideo(job.dropoutMap)) {
    std::fprintf(stderr, "%s: --dropout-map of still pictures is one .png picture\nRun '%s --help' for the options.\n",
                 programName(), programName());
    return kExitUsage;
  }
  // Dropouts are found across whole captures, and the reference chosen
  // among them; every other stack streams its rows.
  if (job.detectDropouts || job.referenceGiven) return runWholeStills(job);
  return runStillsStack(job);
}

int runStackCommand(int argc, char** argv) {
  StackJob job;
  int status = kExitDone;
  if (!parseStackJob(argc, argv, job, status)) return status;
  if (!plainlyStills(job)) return startVideoProgram(argv);
  return runStills(job);
}

}  // namespace quorvel::stack
