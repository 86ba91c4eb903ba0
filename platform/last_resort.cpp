/*
 * Passes the result of `run` through unchanged, or turns an exception that escapes it into a
 * message and kExitFailed.
 */
#include "platform/last_resort.h"

#include <cstdio>
#include <exception>
#include <new>

#include "platform/exit_status.h"

namespace quorvel {

int runWithLastResort(const char* program, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // This handler stands first because bad_alloc derives from std::exception, whose handler would
    // otherwise take it.
    std::fprintf(stderr, "%s: not enough memory\n", program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", program, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error: an unknown exception\n", program);
  }
  return kExitFailed;
}

}  // namespace quorvel
