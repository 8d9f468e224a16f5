#!/usr/bin/env bash
# The library carries what the hardening flags guarantee: full RELRO (a read-only GOT, bound at
# load), the stack protector, and glibc's checked calls (_FORTIFY_SOURCE) wherever the compiler
# cannot prove a call safe. A compiler may prove every call of the library safe and leave no
# checked call in it (clang does), so the last is shown on a probe: a call no compiler can
# prove safe, compiled with the library's own compile command, must become a checked one; and
# every unit of the library is compiled with the probe's fortify and stack-protector options.
# Usage: hardened.sh <libQerlinUI.so> <compile_commands.json> <source dir>
set -uo pipefail
lib=$1 commands=$2 source=$3
build=$(dirname "$commands")
failed=0
fail() { echo "$*"; failed=1; }

dynamic=$(readelf -d "$lib")
segments=$(readelf -lW "$lib")
imports=$(nm -D --undefined-only "$lib")
grep -qE '\(FLAGS_1\).*NOW|\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "not bound at load (-z now)"
grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
grep -q ' __stack_chk_fail' <<<"$imports" || fail "no stack protector"

# The compile command of each unit of the library: its own files under src/, and the batches
# of files the build writes under its src/ (JSON's escapes undone: \" and \\).
units=$(sed -nE -e 's/^ *"command": "(.*)",$/C\1/p' -e 's/^ *"file": "(.*)"$/F\1/p' "$commands" |
        awk -v a="$source/src/" -v b="$build/src/" '
          /^C/ { command = substr($0, 2) }
          /^F/ { file = substr($0, 2)
                 if (index(file, a) == 1 || index(file, b) == 1) print file "\t" command }' |
        sed -e 's/\\"/"/g' -e 's/\\\\/\\/g')
[ -n "$units" ] || { echo "no unit of the library in $commands"; exit 1; }
entry=$(grep -E "^$source/src/module_entry\.cpp	" <<<"$units" | cut -f2-)
[ -n "$entry" ] || { echo "no compile command of src/module_entry.cpp in $commands"; exit 1; }
fortify=$(grep -oE -- '-D_?FORTIFY_SOURCE=[0-9]+' <<<"$entry" | tail -n 1)
protector=$(grep -oE -- '-fstack-protector(-strong|-all)?' <<<"$entry" | tail -n 1)
[ -n "$fortify" ] || fail "the library is compiled without _FORTIFY_SOURCE"
[ -n "$protector" ] || fail "the library is compiled without the stack protector"
while IFS=$'\t' read -r file command; do
  if ! grep -qF -- "${fortify:-_FORTIFY_SOURCE}" <<<"$command" ||
     ! grep -qF -- "${protector:--fstack-protector}" <<<"$command"; then
    fail "${file#"$source"/} is compiled without ${fortify:-_FORTIFY_SOURCE} ${protector:--fstack-protector}"
  fi
done <<<"$units"

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'PROBE'
#include <cstddef>
#include <cstdio>
#include <cstring>
// Sizes known only at run time, into buffers of known size.
extern "C" int qerlin_probe(const char* in, std::size_t n, char* out) {
  char buffer[16];
  std::memcpy(buffer, in, n);
  return std::snprintf(buffer, n, "%s", out) + buffer[0];
}
PROBE
probe_command=$(sed -E -e "s# -o [^ ]+# -o $probe/probe.o#" -e "s# -c [^ ]+\$# -c $probe/probe.cpp#" <<<"$entry")
if ! (cd "$build" && eval "$probe_command") >"$probe/log" 2>&1; then
  cat "$probe/log"
  fail "the probe does not compile with the library's command"
elif ! grep -qE ' U __(memcpy|snprintf)_chk$' <<<"$(nm "$probe/probe.o")"; then
  fail "a call that cannot be proved safe stays unchecked with the library's flags (_FORTIFY_SOURCE)"
fi

[ "$failed" -eq 0 ] || exit 1
echo "hardened: -z relro -z now, $protector, $fortify (checked calls where not proved safe)"
