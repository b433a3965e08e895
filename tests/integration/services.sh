#!/usr/bin/env bash
# Runs one group of the platform service tests with the servers it needs, all private to this
# run: a D-Bus session without service activation (so "no server" means none), X servers on
# displays Xvfb picks itself, a throwaway HOME and XDG directories. Servers end by PID.
# Usage: services.sh MODE TEST_BINARY
#   credentials             gnome-keyring's Secret Service, unlocked with a piped password
#   credentials_no_service  no Secret Service on the bus
#   credentials_silent      a Secret Service that never answers (fake_secret_service.py)
#   credentials_refusing    a Secret Service that refuses every call (fake_secret_service.py)
#   credentials_locked      gnome-keyring whose login collection the test locks, with gcr's
#                           prompter on an Xvfb display: its unlock prompt shows and nobody
#                           answers it
#   credentials_keeping     a working Secret Service that the test steers (fake_secret_service.py)
#   credentials_disk        gnome-keyring, and two small tmpfs mounts (one to fill, one to make
#                           read-only) in a user and mount namespace of the run's own
#   notifier                no notification server (the tests bring their own)
#   notifier_dunst          dunst on an Xvfb display
#   accessibility           one Xvfb with XTEST and one without
set -euo pipefail

mode=$1
bin=$2
here=$(cd "$(dirname "$0")" && pwd)

# Mounting needs a mount namespace, and one without privileges needs a user namespace too;
# whatever the run mounts goes away with it.
if [ "$mode" = credentials_disk ] && [ "${WENDRIX_IT_UNSHARED:-}" != 1 ]; then
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "no user namespaces on this system: the small file systems cannot be mounted" >&2
    exit 77
  fi
  WENDRIX_IT_UNSHARED=1 exec unshare --user --map-root-user --mount bash "$0" "$@"
fi

if [ "${WENDRIX_IT_INSIDE:-}" != 1 ]; then
  tmp=$(mktemp -d /tmp/wendrix-services.XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/state" "$tmp/run"
  chmod 700 "$tmp/run"
  cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run" \
    WENDRIX_IT_TMP="$tmp" WENDRIX_IT_INSIDE=1 WENDRIX_IT_MODE="$mode"
  unset DISPLAY WAYLAND_DISPLAY
  # dbus-daemon's complaint about the fd limit when not allowed to raise it is noise.
  dbus-run-session --config-file="$tmp/bus.conf" -- bash "$0" "$mode" "$bin" \
    2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi

tmp=$WENDRIX_IT_TMP
pids=()
mounts=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap cleanup EXIT

# start_xvfb NAME ARGS...: an X server on a free display; its name lands in $display.
start_xvfb() {
  local file="$tmp/display.$1"
  shift
  # -noreset: a server resets when its last client leaves, and a client that connects meanwhile
  # is refused. The number comes once the server is ready, complete once its line ends.
: >"$file"
  Xvfb -displayfd 3 -noreset -nolisten tcp "$@" 3>"$file" 2>>"$tmp/xvfb.log" &
  local pid=$!
  pids+=("$pid")
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(wc -l <"$file")" -ge 1 ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
    sleep 0.05
  done
  [ "$(wc -l <"$file")" -ge 1 ] || { echo "Xvfb did not report a display within 120 s" >&2; exit 1; }
  display=":$(head -n1 "$file")"
}

wait_for_name() {
  gdbus wait --session --timeout 20 "$1" || { echo "$1 did not appear on the bus" >&2; exit 1; }
}

start_keyring() {
  printf '%s' wendrix-test-password |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$tmp/keyring.log" 2>&1 &
  pids+=($!)
  export WENDRIX_IT_KEYRING_PID=$!
  wait_for_name org.freedesktop.secrets
}

# mount_tmpfs NAME SIZE: a tmpfs of its own at $tmp/NAME.
mount_tmpfs() {
  mkdir -p "$tmp/$1"
  mount -t tmpfs -o "size=$2,mode=700" tmpfs "$tmp/$1" || { echo "cannot mount a tmpfs at $tmp/$1" >&2; exit 1; }
  mounts+=("$tmp/$1")
}

case "$mode" in
  credentials)
    start_keyring
    filter='CredentialsKeyring.*'
    ;;
  credentials_no_service) filter='CredentialsNoService.*' ;;
  credentials_locked)
    start_xvfb prompt
    export DISPLAY=$display
    start_keyring
    # The prompter the keyring asks for its unlock prompt (the bus starts no services itself).
    /usr/libexec/gcr-prompter >"$tmp/prompter.log" 2>&1 &
    pids+=($!)
    wait_for_name org.gnome.keyring.SystemPrompter
    filter='CredentialsLocked.*'
    ;;
  credentials_keeping)
    export WENDRIX_IT_SECRETS_CONTROL="$tmp/secrets-control"
    : >"$WENDRIX_IT_SECRETS_CONTROL"
    /usr/bin/python3 "$here/fake_secret_service.py" keeping "$WENDRIX_IT_SECRETS_CONTROL" >"$tmp/fake-secrets.log" 2>&1 &
    pids+=($!)
    wait_for_name org.freedesktop.secrets
    filter='CredentialsKeeping.*'
    ;;
  credentials_silent | credentials_refusing)
    /usr/bin/python3 "$here/fake_secret_service.py" "${mode#credentials_}" >"$tmp/fake-secrets.log" 2>&1 &
    pids+=($!)
    wait_for_name org.freedesktop.secrets
    filter='CredentialsFakeService.*'
    ;;
  credentials_disk)
    mount_tmpfs full 256k
    mount_tmpfs readonly 1m
    export WENDRIX_IT_FULL_DIR="$tmp/full" WENDRIX_IT_READONLY_DIR="$tmp/readonly"
    start_keyring
    filter='CredentialsDisk.*'
    ;;
  notifier) filter='NotifierFakeServer.*' ;;
  notifier_dunst)
    start_xvfb dunst
    DISPLAY=$display dunst >"$tmp/dunst.log" 2>&1 &
    pids+=($!)
    wait_for_name org.freedesktop.Notifications
    filter='NotifierDunst.*'
    ;;
  accessibility)
    start_xvfb with +extension XTEST
    export WENDRIX_IT_DISPLAY_XTEST=$display
    start_xvfb without -extension XTEST
    export WENDRIX_IT_DISPLAY_NO_XTEST=$display
    filter='AccessibilityX11.*'
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

status=0
"$bin" --gtest_filter="$filter" 2>&1 || status=$?
[ "$status" -eq 0 ] || for log in "$tmp"/*.log; do
  [ -s "$log" ] && { echo "--- $log"; cat "$log"; }
done
exit "$status"
