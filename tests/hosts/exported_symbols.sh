#!/usr/bin/env bash
# The library's dynamic symbols are exactly the names of the version script (src/exports.map),
# the one list of the exports, each under the script's version node.
# Usage: exported_symbols.sh <libQerlinUI.so> <exports.map>
set -euo pipefail
lib=$1
map=$2
node=$(grep -oE '^[A-Z][A-Z0-9_]* \{' "$map" | tr -d ' {')
[ -n "$node" ] || { echo "$map names no version node"; exit 1; }
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;' | sed "s/\$/@@$node/" | sort)
# The node's own definition is an absolute symbol (type A), not an export.
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "the library's dynamic symbols differ from $map (< version script, > library):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports, as the version script lists them, under $node"
