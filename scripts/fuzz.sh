#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one. Usage: scripts/fuzz.sh TARGET SECONDS
# TARGET is a fuzzer's name (e.g. fuzz_datagram); without arguments it lists them.
# The corpus grows in BUILD/corpus/TARGET (BUILD: $KESTREL_FUZZ_BUILD, else build-fuzz in the tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_FUZZ_BUILD:-$root/build-fuzz}  # KESTREL_FUZZ_BUILD: another build directory
bash "$root/scripts/setup.sh"
# Undefined behaviour stops the run like a crash, so that it is never missed in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKESTREL_FUZZ=ON -DKESTREL_BENCH=OFF \
  -DKESTREL_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -lt 1 ]; then
  echo "fuzz targets:"; ls "$root"/fuzz/*/ -d 2>/dev/null | xargs -n1 basename | sed 's/^/  fuzz_/'
  exit 0
fi
target=$1; seconds=${2:-60}
cmake --build "$build" --target "$target" -j"$(nproc)"
corpus=$build/corpus/$target
mkdir -p "$corpus"
seeds=$root/fuzz/${target#fuzz_}/seeds
[ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
"$build/fuzz/${target#fuzz_}/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/" "$corpus"  # crash inputs land in the build directory, not the tree
