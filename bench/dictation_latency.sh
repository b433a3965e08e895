#!/usr/bin/env bash
# Key release to the first keystroke through the real binary, under an X server, a D-Bus
# session, an unlocked keyring (so no keyring prompt takes the focus) and a headless PulseAudio
# of its own: bench/dictation_latency.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
exec bash tests/integration/headless.sh bash tests/integration/with_keyring.sh bash tests/integration/with_pulse.sh \
  env WENDRIX_BIN="$build/wendrix" "$build/bench/bench_dictation_latency"
