#!/usr/bin/env bash
# Publishes 480x360 at 15 fps, 300 kbit/s video and 96 kbit/s audio, for
# SECONDS (default 90) to a private nginx-rtmp through a link at each
# PERCENT of the stream's rate (default 75 50 25), one after another. Prints,
# for each, the delay behind live of what reached the server (percentiles,
# against the wall clock), the share of video frames that arrived, how
# long the picture stood still, and the share of the audio frames (and of
# the sound within 2 s of live) that arrived. STALL=SECONDS adds a dead link
# (see the end; alone when no PERCENT is given). HISTORIES="NAME..." runs
# link histories instead (see below), RTT=1 the full rate over a real path
# with a 1 s round trip (a tun device in a private network namespace; root):
# its figures depend on the kernel's congestion control, which it names
# (BBR cuts its window to four segments for a round trip and more when it
# has not seen the path's least round trip for ten seconds: on a 1 s path, a
# stall of 1-2 s each time); RTT_CC=NAME sets another in the namespace.
# BENCH_TRACE=1 KEEP=1: the encoder's traces, in the kept work folder.
#   bench/encoder/run-slowlink.sh BUILD_DIR [SECONDS] [PERCENT...]
set -euo pipefail
build="${1:?usage: run-slowlink.sh BUILD_DIR [SECONDS] [PERCENT...]}"
seconds="${2:-90}"
shift $(( $# > 2 ? 2 : $# ))
percents=("$@")
[ ${#percents[@]} -gt 0 ] || [ -n "${STALL:-}" ] || [ -n "${HISTORIES:-}" ] || [ -n "${RTT:-}" ] ||
  percents=(75 50 25)
# RTT=1: everything runs again inside a namespace of its own, the publisher
# reaching the proxy over the delayed path.
if [ -n "${RTT:-}" ] && [ -z "${IN_RTT_NS:-}" ]; then
  ns="zavo-rtt-$$"
  ip netns add "$ns"
  trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
  [ -z "${RTT_CC:-}" ] || ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control="$RTT_CC"
  ip netns exec "$ns" bash -c '
    "$0" 500 > "$1.tun.log" 2>&1 & tun=$!
    for _ in $(seq 50); do grep -q ready "$1.tun.log" 2>/dev/null && break; sleep 0.1; done
    IN_RTT_NS=1 "${@:2}"; rc=$?; kill $tun; exit $rc' \
    "$(cd "$(dirname "$0")" && pwd)/delay-tun.py" "/tmp/zavo-rtt-$$" "$0" "$build" "$seconds" "${percents[@]}"
  exit $?
fi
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
for percent in "${percents[@]}"; do
  echo "== link at $percent % of the stream ($(( stream * percent / 100 )) B/s)"
  "$build/bench/bin/bench_encoder_slowlink" "$port" "$seconds" "$(( stream * percent / 100 ))"
done
# Link histories, PERCENT:SECONDS of the stream's rate in turn (0 unthrottled,
# -1 dead). For each change to a wide link: how soon the first picture
# captured after it reached the server, the share of the phase's pictures
# that arrived, the longest freeze.
declare -A history=(
  [outage3]="0:10,-1:3,0:30"
  [outage15]="0:10,-1:15,0:30"
  [narrow20]="20:60,150:30"
  [swing]="30:20,150:20,30:20,150:20,30:20,150:20,30:20,150:20"
)
for name in ${HISTORIES:-}; do
  echo "== history $name: ${history[$name]}"
  HISTORY="${history[$name]}" "$build/bench/bin/bench_encoder_slowlink" "$port" 0 0
done
if [ -n "${RTT:-}" ]; then
  echo "== the full rate over a 1 s round trip, $seconds s ($(sysctl -n net.ipv4.tcp_congestion_control))"
  BENCH_HOST=10.77.1.2 BENCH_WIDE=1 HISTORY="0:$seconds" "$build/bench/bin/bench_encoder_slowlink" "$port" 0 0
fi
# STALL=SECONDS: then a dead link for that long (nothing passes, no reset)
# after 20 s live: resident memory over the stall, when the stall was logged
# and given up, how soon the stream was live after the link's return.
if [ -n "${STALL:-}" ]; then
  echo "== dead link for $STALL s"
  "$build/bench/bin/bench_encoder_stall" "$port" 20 "$STALL"
fi
