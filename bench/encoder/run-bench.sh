#!/usr/bin/env bash
# Publishes SECONDS (default 60) of 640x360 at 15 fps to a private nginx-rtmp
# from the sine microphone and a camera, and side by side lets ffmpeg publish
# the same kind of input with the same settings (both lines are printed).
# CONTENT "static" (default): both read one looped clip of still colour bars;
# "moving": both read one looped clip of moving test video (raw BGR, so both
# sides pay the same to read it and encode the same pictures); "pattern":
# the test camera's own colour bars (GStreamer's) against lavfi's, which are
# different pictures and cost x264 different work, so that ratio says less.
# Prints CPU seconds per media second of each, their ratio, and the
# encoder's A/V clock drift.
#   bench/encoder/run-bench.sh BUILD_DIR [SECONDS] [static|moving|pattern]
set -euo pipefail
build="${1:?usage: run-bench.sh BUILD_DIR [SECONDS] [static|moving|pattern]}"
seconds="${2:-60}"
content="${3:-static}"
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
export BENCH_DIR="$work"

clip_of() {
  clip="$work/$content.nut"
  ffmpeg -nostdin -v error -f lavfi -i "$1" -t 6 -c:v rawvideo -pix_fmt bgr24 "$clip"
  export ZAVO_TEST_CAMERA="$clip"
  video_in=(-re -stream_loop -1 -i "$clip")
}
case "$content" in
  static) clip_of "smptebars=size=640x360:rate=15" ;;
  moving) clip_of "testsrc2=size=640x360:rate=15" ;;
  pattern)
    export ZAVO_TEST_CAMERA="pattern:640x360"
    video_in=(-re -f lavfi -i "smptebars=size=640x360:rate=15,format=bgr24")
    ;;
  *) echo "run-bench.sh: CONTENT is static, moving or pattern" >&2; exit 2 ;;
esac

# ffmpeg gets BGR frames as our camera delivers them, and our settings:
# x264 fast/zerolatency, no profile, 500 kbit/s ABR with VBV = bit rate and
# VBR HRD, qcomp 0, 3 B-frames, a key frame every 5 s, 4 threads; AAC
# 96 kbit/s at 44100 Hz, stereo. Its CPU time is taken from the kernel's
# accounting of the finished child.
ff_args=(-t "$seconds" -c:v libx264 -preset fast -tune zerolatency -b:v 500k -maxrate 500k -bufsize 500k
  -qcomp 0 -x264-params nal-hrd=vbr -bf 3 -g 75 -threads 4 -pix_fmt yuv420p
  -c:a aac -b:a 96k -ar 44100 -ac 2)
echo "content $content"
echo "ffmpeg_settings size 640x360 fps 15 ${ff_args[*]:2}"
python3 - "$work/ffmpeg.time" ffmpeg -nostdin -v error "${video_in[@]}" -f pulse -i default "${ff_args[@]}" \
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
