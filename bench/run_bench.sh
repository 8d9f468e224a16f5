#!/usr/bin/env bash
# Builds and runs one benchmark; its files go to ${TMPDIR:-/tmp} and are removed afterwards.
#   run_bench.sh packaging  [size in MiB] [runs] [build dir]
#   run_bench.sh validation [size in MiB] [runs] [build dir] [schema folder]
#   run_bench.sh transport  [size in MiB] [small documents] [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-}
size=${2:-100}
build=${4:-$root/build/default}
case "$which" in
  packaging | validation | transport) ;;
  *) echo "usage: $0 packaging|validation|transport [size in MiB] [runs] [build dir] ..." >&2; exit 2 ;;
esac
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("${which}_bench")
[ "$which" = transport ] && targets+=(qerlin-gateway-emulator)
cmake --build "$build" --target "${targets[@]}" -j4 >/dev/null
tmp=${TMPDIR:-/tmp}
case "$which" in
  packaging)
    exec "$build/bench/packaging_bench" --size-mb "$size" --repeat "${3:-1}" --dir "$tmp" ;;
  validation)
    exec "$build/bench/validation_bench" --schemas "${5:-$root/../shared/data/ufirma/jpk_v7m}" \
      --size-mb "$size" --repeat "${3:-1}" --dir "$tmp" ;;
  transport)
    exec "$build/bench/transport_bench" --emulator \
      "$build/tests/gateway_emulator/qerlin-gateway-emulator" --small "${3:-50}" --size-mb "$size" \
      --dir "$tmp" ;;
esac
