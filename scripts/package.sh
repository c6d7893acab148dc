#!/usr/bin/env bash
# Builds the programs and tools in Release (no tests, no benchmarks) and makes the Debian
# package of the whole rig with CPack: BUILD_DIR/kestrel_<version>_amd64.deb, its library
# dependencies found by dpkg-shlibdeps.
# Usage: scripts/package.sh [RELEASE_BUILD_DIR] [BUILD_DIR]   (build-release and build by default)
# KESTREL_PACKAGE_CMAKE_ARGS: more cmake arguments for the Release build (e.g. a compiler launcher).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build-release}
out=${2:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DKESTREL_WERROR=ON \
  -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF ${KESTREL_PACKAGE_CMAKE_ARGS:-} >/dev/null
cmake --build "$release" -j"$(nproc)"
mkdir -p "$out"
(cd "$release" && cpack -G DEB -B "$release/package" >/dev/null)
deb=$(ls -t "$release"/package/kestrel_*_amd64.deb | head -n1)
rm -f "$out"/kestrel_*_amd64.deb
cp "$deb" "$out/"
echo "package: $out/$(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb -f "$deb" Depends | sed 's/^/package: Depends: /'
