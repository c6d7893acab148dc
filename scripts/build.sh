#!/usr/bin/env bash
# Configures and builds the project, with warnings as errors (the project's own builds stay
# warning-free). Usage: scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
