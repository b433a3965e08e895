#!/usr/bin/env bash
# Runs a test with an X server of its own (Xvfb picks a free display), a private D-Bus session
# and a throwaway HOME; the server is stopped by its PID when the test ends.
set -uo pipefail
tmp=$(mktemp -d)
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# -noreset: a server resets when its last client leaves, and a client that connects meanwhile
# (the next case of a test) is refused. -displayfd: the number comes once the server is ready.
: >"$tmp/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
display=""
# A busy machine may take long to start it; it either gives a display or exits.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  # The number is complete once its line ends.
  if [ "$(wc -l <"$tmp/display")" -ge 1 ]; then
    display=$(head -n1 "$tmp/display")
    break
  fi
  if ! kill -0 "$xpid" 2>/dev/null; then
    echo "Xvfb exited before giving a display:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "Xvfb gave no display within 120 s" >&2
  exit 1
fi

mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export DISPLAY=":$display" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_STATE_HOME="$tmp/home/.local/state"
export NO_AT_BRIDGE=1

dbus-run-session -- "$@"
