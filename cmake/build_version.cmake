# Run at every build: writes OUT, the version the command-line programs tell,
# from the project's VERSION and the commit checked out in SOURCE_DIR. OUT is
# rewritten only when its text changes, so an unchanged commit relinks nothing.
set(commit "unknown")
find_program(GIT git)
if(GIT)
  # A checkout owned by another user (a build as root) is still read.
  execute_process(COMMAND "${GIT}" -c safe.directory=* -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    set(commit "${head}")
    execute_process(COMMAND "${GIT}" -c safe.directory=* -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit " with uncommitted changes")
    endif()
  endif()
endif()
set(text "// Written by cmake/build_version.cmake at build time.
#include \"platform/build_version.h\"

namespace quorvel {
const char* const kProjectVersion = \"${VERSION}\";
const char* const kBuildCommit = \"${commit}\";
}  // namespace quorvel
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
