#!/usr/bin/env bash
# Builds the video tests (and the programs they run) with the thread
# sanitizer in a build folder of their own and runs them: the decoders,
# the stacking and the encoders side by side, Ctrl-C and failures included.
# Any data race or lock-order report fails the run.
#   scripts/tsan-video.sh [extra cmake arguments]
# QUORVEL_TSAN_BUILD_DIR overrides the build folder (default build-tsan/);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_TSAN_BUILD_DIR:-$root/build-tsan}"

# clang: gcc calls the AVX2 kernels' resolvers, instrumented, before the sanitizer starts.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON \
  -DQUORVEL_BUILD_WINDOW=OFF -DQUORVEL_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorvel_video_tests quorvel-cli quorvel-stack
# halt_on_error: a report ends the process that made it, whose exit fails its test.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 ))" \
  -R '^(Video|CaptureReader|SampleDepth|FrameTracker|PicturePattern)'
