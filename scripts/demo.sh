#!/usr/bin/env bash
# Sets up, builds and runs the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
echo "demo: the demo scene (Kestrel on a synthetic video, steered by Plover over UDP) is not assembled yet."
