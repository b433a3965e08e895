#!/usr/bin/env bash
# Runs a test beside a StatusNotifierWatcher on the current session bus (run it inside
# headless.sh); the watcher is stopped by its PID when the test ends.
set -uo pipefail
status-notifier-watcher >"${TMPDIR:-/tmp}/watcher.$$.log" 2>&1 &
wpid=$!
trap 'kill "$wpid" 2>/dev/null; wait "$wpid" 2>/dev/null; rm -f "${TMPDIR:-/tmp}/watcher.$$.log"' EXIT
if ! gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher; then
  echo "the watcher did not appear on the bus" >&2
  cat "${TMPDIR:-/tmp}/watcher.$$.log" >&2
  exit 1
fi
"$@"
