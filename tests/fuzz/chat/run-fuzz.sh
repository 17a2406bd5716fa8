#!/usr/bin/env bash
# Builds the chat frame/dispatch fuzzer with clang and runs it for a while.
#   tests/fuzz/chat/run-fuzz.sh [seconds] [build-folder]
# Seeds are made from the chat fixtures; crashes land in the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-60}"
build="${2:-$here/../../../build-chat/fuzz-chat}"
command -v clang++ >/dev/null || { echo "run-fuzz.sh: clang++ is missing (scripts/install-deps)" >&2; exit 2; }
CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
seeds="$build/seeds"
mkdir -p "$seeds" "$build/corpus" "$build/artifacts"
# One seed per fixture: the "compress here" shape (byte 0 odd), msgtype, action, body.
python3 - "$here/../../fixtures/chat" "$seeds" <<'PY'
import json, os, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".json"):
        continue
    fx = json.load(open(os.path.join(src, name)))
    body = fx["body"]
    if fx.get("ctAsText") and isinstance(body, dict):
        for el in body.get("msg", []):
            if isinstance(el.get("ct"), (dict, list)):
                el["ct"] = json.dumps(el["ct"], separators=(",", ":"))
    text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
    data = bytes([3, fx["msgtype"] & 0xFF, fx["action"] & 0xFF]) + text.encode()
    open(os.path.join(dst, name[:-5]), "wb").write(data)
PY
exec "$build/chat_fuzz_frame_dispatch" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds"
