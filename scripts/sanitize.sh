#!/usr/bin/env bash
# The whole test suite in an address+undefined sanitizer build ('thread' as first argument: ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
# Mesa's software rasteriser draws on worker threads of its own, which ThreadSanitizer cannot see into.
if [ "$kind" = thread ]; then export LP_NUM_THREADS=0; fi
exec bash "$root/scripts/test.sh" "$root/build-$kind" -DKESTREL_SANITIZE="$kind" -DKESTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
