#!/usr/bin/env bash
# Builds and runs the validation benchmark:
#   run_validation_bench.sh [size in MiB] [runs] [build dir] [schema folder]
# The generated document and its cache folder go to ${TMPDIR:-/tmp} and are removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${1:-100}
repeat=${2:-1}
build=${3:-$root/build/default}
schemas=${4:-$root/../shared/data/ufirma/jpk_v7m}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target validation_bench -j4 >/dev/null
exec "$build/bench/validation_bench" --schemas "$schemas" --size-mb "$size" --repeat "$repeat" \
  --dir "${TMPDIR:-/tmp}"
