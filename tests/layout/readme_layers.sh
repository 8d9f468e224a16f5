#!/bin/sh
# The folders of src/ that the README's layout lists (lines "src/<folder>/ ..."), in their order,
# are the build's layers, top first.
#
#   readme_layers.sh <README.md> <layer, lowest first>...
readme=$1
shift
expected=""
for layer in "$@"; do expected="$layer $expected"; done
listed=$(sed -n 's|^src/\([a-z_]*\)/ .*|\1|p' "$readme" | tr '\n' ' ')
if [ "$listed" != "$expected" ]; then
  echo "README layout lists: $listed"
  echo "the build's layers:  $expected"
  exit 1
fi
echo "README layout: $listed"
