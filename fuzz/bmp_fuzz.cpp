// Fuzz target: any bytes given to the BMP reader. Besides the sanitizers'
// checks, a loaded picture must have every pixel written (fresh memory is
// filled with 0xBE bytes, which no colour value holds) and a refusal must
// give a reason and leave the surface as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/read_check.h"
#include "platform/bmp_codec.h"

extern "C" const char* __asan_default_options() { return "malloc_fill_byte=190:max_malloc_fill_size=2147483647"; }

namespace {

// 4 Mi pixels (16 MiB) keep every input within the fuzzer's memory budget.
constexpr size_t kPixelLimit = size_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel::Surface;
  const Surface before = Surface::blank(2, 1);
  Surface out = before;
  quorvel::Failure reason;
  const bool loaded = quorvel::bmp::decodeBmpWithin(data, size, kPixelLimit, out, reason);
  checkRead(loaded, out, before, reason, kPixelLimit);
  return 0;
}
