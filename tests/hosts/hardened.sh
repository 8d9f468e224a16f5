#!/usr/bin/env bash
# The library carries the default hardening: full RELRO (a read-only GOT, bound at load), the
# stack protector and glibc's checked calls (_FORTIFY_SOURCE).
# Usage: hardened.sh <libQerlinUI.so>
set -euo pipefail
lib=$1
dynamic=$(readelf -d "$lib")
segments=$(readelf -lW "$lib")
imports=$(nm -D --undefined-only "$lib")
grep -qE '\(FLAGS_1\).*NOW|\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$dynamic" || { echo "not bound at load (-z now)"; exit 1; }
grep -q 'GNU_RELRO' <<<"$segments" || { echo "no RELRO segment"; exit 1; }
grep -q ' __stack_chk_fail' <<<"$imports" || { echo "no stack protector"; exit 1; }
grep -qE ' __[a-z_]+_chk(@|$)' <<<"$imports" || { echo "no checked glibc call (_FORTIFY_SOURCE)"; exit 1; }
echo "hardened: -z relro -z now, stack protector, _FORTIFY_SOURCE"
