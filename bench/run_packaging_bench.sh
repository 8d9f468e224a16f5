#!/usr/bin/env bash
# Builds and runs the packaging benchmark: run_packaging_bench.sh [size in MiB] [runs] [build dir]
# The generated file and the outputs go to ${TMPDIR:-/tmp} and are removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${1:-100}
repeat=${2:-1}
build=${3:-$root/build/default}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target packaging_bench -j4 >/dev/null
exec "$build/bench/packaging_bench" --size-mb "$size" --repeat "$repeat" --dir "${TMPDIR:-/tmp}"
