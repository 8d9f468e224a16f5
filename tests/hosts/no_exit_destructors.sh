#!/bin/sh
# No object of the library's layers registers a destructor with the C runtime's exit handlers
# (a function-local or namespace-scope static with a destructor does): such an object would be
# torn down at exit in an order of its own, before the module's exit path and while threads may
# still use it. Module state lives in the module's own object or in platform::Immortal.
#
#   no_exit_destructors.sh <static library>...
found=$(nm -A "$@" 2>/dev/null | grep -E ' U __cxa_atexit$')
if [ -n "$found" ]; then
  echo "objects that register exit-time destructors:"
  echo "$found" | sed -E 's/:[[:space:]]+U __cxa_atexit$//'
  exit 1
fi
echo "no exit-time destructors"
