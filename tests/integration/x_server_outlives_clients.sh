#!/usr/bin/env bash
# Run under headless.sh: the test's X server outlives its clients. A case that connects right
# after the last client of the one before it has left finds the display, as that case left it.
set -uo pipefail
xprop -root -f _WENDRIX_TEST_MARK 8s -set _WENDRIX_TEST_MARK kept || { echo "no display at the start"; exit 1; }
# Each xprop is the only client, so each one's end is a chance for the server to reset.
for pass in $(seq 20); do
  sleep 0.1
  got=$(xprop -root _WENDRIX_TEST_MARK 2>&1)
  case "$got" in
    *'"kept"'*) ;;
    *) echo "pass $pass: the display was gone or reset after its last client left: $got"; exit 1 ;;
  esac
done
