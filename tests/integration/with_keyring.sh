#!/usr/bin/env bash
# Runs a command beside an unlocked Secret Service (gnome-keyring) on the current session bus
# (run it inside headless.sh). Without it the bus would start one on the app's first credential
# read, and its keyring prompt would take the keyboard away from the window under test.
set -uo pipefail
log=$(mktemp)
printf '%s' wendrix-test-password |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
kpid=$!
trap 'kill "$kpid" 2>/dev/null; wait "$kpid" 2>/dev/null; rm -f "$log"' EXIT
if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "gnome-keyring did not appear on the bus" >&2
  cat "$log" >&2
  exit 1
fi
"$@"
