#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job on this machine.
# While the desktop client and the reference marketplace are being built, this runs the most
# complete piece of the core that exists.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)"

exec "$build/bin/lanyx-core-demo" "$@"
