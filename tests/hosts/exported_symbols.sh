#!/usr/bin/env bash
# The library's dynamic symbols are exactly the names of the version script (src/exports.map),
# the one list of the exports. Usage: exported_symbols.sh <libQerlinUI.so> <exports.map>
set -euo pipefail
lib=$1
map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;' | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$actual" ]; then
  echo "the library's dynamic symbols differ from $map (< version script, > library):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports, as the version script lists them"
