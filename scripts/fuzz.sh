#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, ASan and UBSan; tests/fuzz) and runs each one
# longer than the tests do, printing how many inputs it ran.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default 300 s each, every target in turn
# Each target's corpus lives in the build tree (BUILD_DIR/fuzz/runs/TARGET, default build):
# seeded from tests/fuzz/corpus/TARGET and kept between runs, so later runs start from what
# earlier ones found. A crash's input goes to its artifacts folder there; the run goes on with
# the next target and the script fails at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds=300
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
mapfile -t known < <(sed -n '/^set(LANYX_FUZZ_TARGETS/,/^)/{/^set(\|^)/d;s/#.*//;s/^ *\([a-z_]*\).*/\1/p}' tests/fuzz/Targets.cmake | grep .)
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=("${known[@]}")
for t in "${targets[@]}"; do
    if [[ ! " ${known[*]} " =~ " $t " ]]; then
        echo "fuzz: no target \"$t\"; the targets are: ${known[*]}" >&2
        exit 2
    fi
done

clangxx="$(command -v clang++ || command -v clang++-14 || true)"
clang="$(command -v clang || command -v clang-14 || true)"
if [ -z "$clangxx" ] || [ -z "$clang" ]; then
    echo "fuzz: clang is missing; bash scripts/install-deps.sh installs it" >&2
    exit 1
fi

# The same folder and settings as the main build's own fuzz build (tests/fuzz/Tests.cmake).
build="${BUILD_DIR:-build}"
fuzz="$root/$build/fuzz"
cmake -S tests/fuzz -B "$fuzz" -G Ninja \
    -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" -DLANYX_SOURCE_DIR="$root" >/dev/null
cmake --build "$fuzz" -j"$(nproc)"

# The code under test logs; keep its log out of the user's state folder.
export LANYX_LOG_DIR="${LANYX_LOG_DIR:-$fuzz/logs}"
failed=()
for t in "${targets[@]}"; do
    bash tests/fuzz/run-fuzzer.sh "$fuzz/${t}_fuzzer" "tests/fuzz/corpus/$t" "$fuzz/runs/$t" "$seconds" || failed+=("$t")
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
