#!/usr/bin/env bash
# Publishes SECONDS (default 60) of 640x360 at 15 fps from the test camera and
# the sine microphone to a private nginx-rtmp, and side by side lets ffmpeg
# publish the same kind of input with the same x264 preset, bit rate and AAC
# rate. Prints CPU seconds per media second of each, their ratio, and the
# encoder's A/V clock drift.
#   bench/encoder/run-bench.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="${1:?usage: run-bench.sh BUILD_DIR [SECONDS]}"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
peers="$here/../../tests/peers/rtmp"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavo-enc-bench-XXXXXX")"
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
export PULSE_SERVER="unix:$work/pulse/pulse.sock"
export ZAVO_TEST_CAMERA="pattern:640x360"
export BENCH_DIR="$work"

# ffmpeg gets BGR frames as our camera delivers them, and the same settings:
# x264 fast/zerolatency, 500 kbit/s ABR with VBV = bit rate, 3 B-frames, a key
# frame every 5 s, 4 threads; AAC 96 kbit/s at 44100 Hz. Its CPU time is
# taken from the kernel's accounting of the finished child.
python3 - "$work/ffmpeg.time" ffmpeg -nostdin -v error -re -f lavfi -i "smptebars=size=640x360:rate=15,format=bgr24" \
    -f pulse -i default -t "$seconds" -c:v libx264 -preset fast -tune zerolatency -b:v 500k -maxrate 500k \
    -bufsize 500k -bf 3 -g 75 -threads 4 -pix_fmt yuv420p -c:a aac -b:a 96k -ar 44100 -ac 2 \
    -f flv "rtmp://127.0.0.1:$port/live/ffmpeg" > "$work/ffmpeg.out" 2>&1 <<'PY' &
import resource, subprocess, sys
rc = subprocess.call(sys.argv[2:])
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
open(sys.argv[1], "w").write("%f %f\n" % (ru.ru_utime, ru.ru_stime))
sys.exit(rc)
PY
ff=$!
"$build/bench/bin/bench_encoder_publish" "rtmp://127.0.0.1:$port/live/zavo" "$seconds" 640 360 15 500000 \
  | tee "$work/zavo.out"
wait "$ff" || { echo "ffmpeg failed:"; cat "$work/ffmpeg.out"; exit 1; }
read -r fu fs < "$work/ffmpeg.time"
ours=$(awk '/cpu_per_media_second/{print $2}' "$work/zavo.out")
theirs=$(python3 -c "print(round(($fu+$fs)/$seconds,4))")
echo "ffmpeg_cpu_per_media_second $theirs"
python3 -c "print('ratio_zavo_to_ffmpeg', round($ours/$theirs,3))"
