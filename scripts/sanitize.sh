#!/usr/bin/env bash
# The whole test suite in an address+undefined sanitizer build ('thread' as first argument: ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
if [ "$kind" = thread ]; then
  # Mesa's software rasteriser draws on worker threads of its own, which ThreadSanitizer cannot see into.
  export LP_NUM_THREADS=0
  # Reports from inside third-party libraries, not from our code (see the file).
  export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$root/scripts/tsan.supp"
  # Left out under ThreadSanitizer only (the plain and address runs keep them):
  # - the detection accuracy suites run a single thread and outlast the 300 s limit under the sanitizer,
  #   and the README walk-through (the tools end to end, then Kestrel) outlasts its 600 s; Kestrel's two
  #   threads stay covered by the KestrelRun, EndToEnd, Receiver and SceneTest suites;
  # - a Ctrl+C that reaches Plover inside the C library's own read of the console is held back by
  #   the sanitizer until the next call it watches, which never comes, so the default action that
  #   the test waits for is not taken.
  export KESTREL_CTEST_EXCLUDE=${KESTREL_CTEST_EXCLUDE:-'^(ReadmeExample\.BlocksRunAndKestrelDrawsTheModel|Detection\.PoseGridIsFoundWithTheRightIdAndAccuratePose|Detection\.FiguresBeyondTheGridAndWithNoiseAndBlur|TouchingMarkers\..*|PloverCtrlC\.OutsidePlaybackEndsTheProcess)$'}
fi
exec bash "$root/scripts/test.sh" "$root/build-$kind" -DKESTREL_SANITIZE="$kind" -DKESTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
