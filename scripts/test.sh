#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; OpenGL tests run under a virtual X server.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
# The plain run (no extra cmake arguments) also builds the programs in Release and makes the
# Debian package into BUILD_DIR, which the package tests install into a scratch root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" "$@"
if [ $# -eq 0 ]; then
  bash "$root/scripts/package.sh" "$root/build-release" "$build"
fi
# KESTREL_CTEST_EXCLUDE: a ctest -E pattern of tests to leave out (the sanitizer runs use it).
exclude=()
if [ -n "${KESTREL_CTEST_EXCLUDE:-}" ]; then exclude=(-E "$KESTREL_CTEST_EXCLUDE"); fi
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "${exclude[@]}"
