#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests under a virtual display.
#   scripts/test.sh                 every test but the package label
#   scripts/test.sh -L unit         one label (any ctest arguments pass through)
#   scripts/test.sh -L package      the Debian package: lintian, a clean root (needs root)
# Environment: BUILD_DIR (default build), LANYX_WERROR=ON to make warnings errors,
# LANYX_SANITIZE=ON for an ASan+UBSan build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DLANYX_WERROR="${LANYX_WERROR:-OFF}" \
    -DLANYX_SANITIZE="${LANYX_SANITIZE:-OFF}" \
    -DLANYX_BUILD_BENCH="${LANYX_BUILD_BENCH:-ON}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The package label (the package installed into a clean Debian root: root, the archive and
# minutes) runs only when asked for: scripts/test.sh -L package.
args=("$@")
case " $* " in
    *" -L "* | *" --label-regex "* | *" -R "* | *" --tests-regex "*) ;;
    *) args+=(-LE package) ;;
esac

# The sanitizer build's programs leave the desktop libraries' leaks out of their reports.
if [ "${LANYX_SANITIZE:-OFF}" = ON ]; then
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/support/lsan.supp"
fi
export LANYX_LOG_DIR="${LANYX_LOG_DIR:-$root/$build/test-logs}"
mkdir -p "$LANYX_LOG_DIR"
cd "$build"
# GUI tests need a display: give them a virtual one unless there is a real one. It must not
# reset when its last client leaves: a test connecting in that moment would be refused.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$(nproc)" "${args[@]}"
fi
exec ctest --output-on-failure -j"$(nproc)" "${args[@]}"
