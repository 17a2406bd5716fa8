#!/usr/bin/env bash
# Publishes 480x360 at 15 fps, 300 kbit/s video and 96 kbit/s audio, for
# SECONDS (default 150) to a private nginx-rtmp, twice at once: once
# unthrottled and once through a link at PERCENT (default 75) of the stream's
# rate. Prints, for each, how far behind live the server is and what waits in
# the packet queue.
#   bench/encoder/run-slowlink.sh BUILD_DIR [SECONDS] [PERCENT]
set -euo pipefail
build="${1:?usage: run-slowlink.sh BUILD_DIR [SECONDS] [PERCENT]}"
seconds="${2:-150}"
percent="${3:-75}"
here="$(cd "$(dirname "$0")" && pwd)"
peers="$here/../../tests/peers/rtmp"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavo-slowlink-XXXXXX")"
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

"$peers/start-nginx.sh" "$port" "$work/nginx" > "$work/nginx.log" 2>&1 & pids+=($!)
"$peers/start-pulse.sh" "$work/pulse" > "$work/pulse.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$work/pulse/pulse.sock" ] && break; sleep 0.1; done
for _ in $(seq 100); do (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
export PULSE_SERVER="unix:$work/pulse/pulse.sock"
export BENCH_DIR="$work"
export ZAVO_TEST_CAMERA="pattern:480x360"
stream=$(( (300000 + 96000) / 8 ))
slow=$(( stream * percent / 100 ))
echo "== unthrottled"
"$build/bench/bin/bench_encoder_slowlink" "$port" "$seconds" 0 > "$work/fast.out" &
fast=$!
echo "== link at $percent % of the stream ($slow B/s)" > "$work/slow.head"
"$build/bench/bin/bench_encoder_slowlink" "$port" "$seconds" "$slow" > "$work/slow.out"
wait "$fast"
cat "$work/fast.out" "$work/slow.head" "$work/slow.out"
