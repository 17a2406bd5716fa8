#!/usr/bin/env bash
# The chat frame/dispatch fuzzer alone; see tests/fuzz/run-fuzz.sh.
#   tests/fuzz/chat/run-fuzz.sh [seconds] [build-folder]
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../run-fuzz.sh" "${1:-60}" "${2:-$here/../../../build-fuzz}" chat_frames
