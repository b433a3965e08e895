#!/usr/bin/env bash
# Runs a command beside dunst, a real notification server, on the current $DISPLAY and session
# bus (run it inside headless.sh); dunst is stopped by its PID afterwards.
set -uo pipefail
log=$(mktemp)
dunst >"$log" 2>&1 &
dpid=$!
trap 'kill "$dpid" 2>/dev/null; wait "$dpid" 2>/dev/null; rm -f "$log"' EXIT
if ! gdbus wait --session --timeout 20 org.freedesktop.Notifications; then
  echo "dunst did not appear on the bus" >&2
  cat "$log" >&2
  exit 1
fi
"$@"
