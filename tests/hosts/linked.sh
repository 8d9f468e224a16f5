#!/usr/bin/env bash
# The library names only the libraries it uses: each of its DT_NEEDED entries resolves one of
# its symbols at least (ldd -u finds no unused direct dependency). One it never uses becomes a
# useless dependency of its package (dpkg-shlibdeps warns) and one more library to map in
# every host.
# Usage: linked.sh <libQerlinUI.so>
set -uo pipefail
lib=$1
report=$(ldd -u "$lib" 2>&1)
status=$?
if grep -q 'Unused direct dependencies' <<<"$report"; then
  echo "$lib names libraries it does not use (link it with --as-needed):"
  grep -v 'Unused direct dependencies' <<<"$report"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "ldd -u $lib failed ($status):"
  echo "$report"
  exit 1
fi
echo "$(readelf -d "$lib" | grep -c '(NEEDED)') libraries named, each used"
