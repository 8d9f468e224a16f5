#!/usr/bin/env bash
# Runs a C host against a gateway emulator of its own: starts qerlin-gateway-emulator on
# 127.0.0.1 with the scenario given, points both gateway origins at it, tells the host where the
# emulator's files are (QERLINUI_HOST_GATEWAY_DIR: ca.pem, gateway-key.pem, signer.p12,
# signer-legacy.p12), runs the host, stops the emulator and exits with the host's status.
#
#   run_with_emulator.sh <emulator program> <scenario> <host program> [host arguments...]
#
# The scenario "none" starts no emulator, for a use that speaks to no gateway: both origins then
# name a port on 127.0.0.1 where nothing listens, so that a request the use should not make fails
# at once, and never leaves the machine.
set -uo pipefail
emulator=$1 scenario=$2
shift 2

if [ "$scenario" = none ]; then
  export QERLINUI_GATEWAY_URL=https://127.0.0.1:9 QERLINUI_GATEWAY_URL_TEST=https://127.0.0.1:9
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qerlin-host.XXXXXX")
emulator_pid=""
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
    emulator_pid=""
  fi
}
trap 'stop_emulator; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT

# The emulator ends on its own after a while, should this script be killed without its trap.
timeout 900 "$emulator" --dir "$work/gateway" --scenario "$scenario" >"$work/emulator.log" 2>&1 &
emulator_pid=$!
for _ in $(seq 1 600); do
  [ -s "$work/gateway/origin" ] && break
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    cat "$work/emulator.log" >&2
    exit 2
  fi
  sleep 0.05
done
if [ ! -s "$work/gateway/origin" ]; then
  echo "the gateway emulator did not start" >&2
  cat "$work/emulator.log" >&2
  exit 2
fi

export QERLINUI_GATEWAY_URL QERLINUI_GATEWAY_URL_TEST QERLINUI_HOST_GATEWAY_DIR="$work/gateway"
QERLINUI_GATEWAY_URL=$(cat "$work/gateway/origin")
QERLINUI_GATEWAY_URL_TEST=$QERLINUI_GATEWAY_URL
"$@"
status=$?
stop_emulator
if [ "$status" -ne 0 ]; then
  echo "---- the emulator's log" >&2
  cat "$work/emulator.log" >&2
fi
exit "$status"
