#!/usr/bin/env bash
# Runs a command against a private headless PulseAudio: a null sink "nullsink" and, over its
# monitor, a source "testmic" described as "Test Mic" (the default source). Everything lives
# in a temporary directory; the server is stopped by its PID afterwards.
# Exports PULSE_SERVER, and WENDRIX_TEST_SPEECH: spoken words (espeak-ng, then sox to 48 kHz
# stereo) as a WAV file to play into the sink with `paplay -d nullsink`.
set -euo pipefail

dir=$(mktemp -d)
pulse_pid=""
reader_pid=""
cleanup() {
    if [ -n "$reader_pid" ]; then
        kill "$reader_pid" 2>/dev/null || true
        wait "$reader_pid" 2>/dev/null || true
    fi
    if [ -n "$pulse_pid" ]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
unset XDG_CONFIG_HOME
export PULSE_SERVER="unix:$dir/run/native"

cat > "$dir/test.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=nullsink
load-module module-remap-source source_name=testmic master=nullsink.monitor source_properties=device.description="Test\ Mic"
set-default-source testmic
PA

pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 --log-target=stderr \
    >"$dir/pulse.log" 2>&1 &
pulse_pid=$!

for _ in $(seq 600); do
    pactl info >/dev/null 2>&1 && break
    if ! kill -0 "$pulse_pid" 2>/dev/null; then
        cat "$dir/pulse.log" >&2
        echo "with_pulse: pulseaudio did not start" >&2
        exit 1
    fi
    sleep 0.1
done
pactl info >/dev/null

# A null sink with no client renders two seconds ahead at a time, so its monitor would hand a
# new recording nothing for up to two seconds. A steady low-latency reader keeps it rendering in
# small blocks, the way a real microphone delivers.
# It has already rendered ahead when the reader comes, so once the reader is connected the
# sink is suspended and resumed, which restarts its clock.
parec -d nullsink.monitor --latency-msec=10 >/dev/null 2>&1 &
reader_pid=$!
for _ in $(seq 600); do
    [ "$(pactl list short source-outputs | wc -l)" -ge 2 ] && break
    sleep 0.05
done
pactl suspend-sink nullsink 1
pactl suspend-sink nullsink 0

espeak-ng -w "$dir/speech_raw.wav" "Testing the microphone, one two three."
sox "$dir/speech_raw.wav" -r 48000 -c 2 "$dir/speech.wav"
export WENDRIX_TEST_SPEECH="$dir/speech.wav"

status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- pulseaudio log ---" >&2
    tail -n 40 "$dir/pulse.log" >&2
fi
exit "$status"
