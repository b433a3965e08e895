#!/usr/bin/env bash
# Runs the typing benchmark under an X server of its own: bench/typing_under_xvfb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tests/integration/headless.sh "${1:-build}/bench/bench_typing_xtest"
