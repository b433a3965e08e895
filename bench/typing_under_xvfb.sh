#!/usr/bin/env bash
# Runs the typing benchmark under an X server of its own, into the GTK window and then into its
# Qt twin, and sums up per text and window: how often the window held exactly the text, and how
# many times sooner than `xdotool type` (default delay) it held the whole text, and how many
# keyboard mapping changes each made per text (each makes every window rebuild its keymap).
#   bench/typing_under_xvfb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$(realpath "${1:-build}")/bench/bench_typing_xtest"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for window in gtk qt; do
  script=tests/integration/typing_target.py
  [ "$window" = qt ] && script=tests/integration/typing_target_qt.py
  echo "=== $window window ==="
  WENDRIX_TYPING_TARGET="$(realpath "$script")" bash tests/integration/headless.sh "$bench" \
    --benchmark_out="$out/$window.json" --benchmark_out_format=json
done

/usr/bin/python3 - "$out" <<'PY'
import json
import pathlib
import sys

out = pathlib.Path(sys.argv[1])
print("\nmeans per text and window, wendrix / xdotool; ratio = xdotool's time over ours")
print(f"{'window':<7}{'text':<27}{'exact':>13}{'chars right':>15}{'call, ms':>17}{'ratio':>8}"
      f"{'whole text, ms':>19}{'ratio':>8}{'mapping changes':>20}")
for window in ("gtk", "qt"):
    means = {}
    for b in json.loads((out / f"{window}.json").read_text())["benchmarks"]:
        if b.get("aggregate_name") == "mean":
            _, text, typer = b["run_name"].split("/")[:3]
            means[(text, typer)] = b
    for text in dict.fromkeys(t for t, _ in means):
        w, x = means.get((text, "wendrix")), means.get((text, "xdotool_default"))
        if not w or not x:
            continue
        # Until the window holds the whole text: no time at all when it never does.
        whole = f"{x['arrived_ms'] / w['arrived_ms']:.1f}x" if w["exact"] == 1 and x["exact"] == 1 else "-"
        print(f"{window:<7}{text:<27}{w['exact']:>6.2f} / {x['exact']:<4.2f}"
              f"{w['chars_right']:>7.0f} / {x['chars_right']:<5.0f}"
              f"{w['real_time']:>8.0f} / {x['real_time']:<6.0f}{x['real_time'] / w['real_time']:>7.1f}x"
              f"{w['arrived_ms']:>9.0f} / {x['arrived_ms']:<7.0f}{whole:>8}"
              f"{w.get('map_changes', 0):>11.0f} / {x.get('map_changes', 0):<7.0f}")
PY
