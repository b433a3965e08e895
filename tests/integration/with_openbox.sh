#!/usr/bin/env bash
# Runs a command with openbox (its default configuration) managing the windows of $DISPLAY;
# openbox is stopped by its PID when the command ends.
set -uo pipefail
openbox --sm-disable >"${TMPDIR:-/tmp}/openbox.$$.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; rm -f "${TMPDIR:-/tmp}/openbox.$$.log"' EXIT
# Ready once it names itself on the root window.
for _ in $(seq 400); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    "$@"
    exit $?
  fi
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox exited:" >&2
    cat "${TMPDIR:-/tmp}/openbox.$$.log" >&2
    exit 1
  fi
  sleep 0.05
done
echo "openbox did not start within 20 s" >&2
exit 1
