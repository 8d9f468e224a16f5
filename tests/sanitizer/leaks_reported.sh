#!/usr/bin/env bash
# Runs a program that forgets objects of the C libraries with the suite's leak suppressions and
# expects the leak check to fail and to name each function that forgot an object.
# Usage: leaks_reported.sh <program> <suppressions file>
set -uo pipefail
program=$1
suppressions=$2
# OpenSSL is built without frame pointers: only the slow unwinder reaches the forgetting function.
output=$(LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0" "$program" 2>&1)
status=$?
echo "$output"
[ "$status" -ne 0 ] || { echo "FAILED: the leak check passed"; exit 1; }
for forgetter in ForgetACertificate ForgetAString; do
  grep -q "in $forgetter" <<<"$output" || { echo "FAILED: no leak reported from $forgetter"; exit 1; }
done
echo "both leaks reported"
