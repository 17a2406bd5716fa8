#!/usr/bin/env bash
# A person's walk through a busy room's user list on its own X server:
# builds the release walk (and the client it starts) and runs it.
#   bench/roomwalk/walk.sh [MINUTES=10] [BUILD_DIR=build]
# env: VIEWERS (100000), RATE (entries a second, 20), SEED (1), JOBS (3),
# BURST (1: the entries due all at once just before each step; 0, steady).
# Prints, per kind of step, the steps taken and those that went wrong (keys
# lost or to another row, clicks selecting another viewer than the one the
# press met, the keyboard away from the list, a card naming another viewer,
# a rest of the pointer without a card), then the first faults. Exit 2 when
# any step went wrong.
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes="${1:-10}"
build="${2:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then make configure BUILD_DIR="$build"; fi
cmake --build "$build" -j "${JOBS:-3}" --target bench_roomwalk
exec "$build/bench/bin/bench_roomwalk" "$minutes"
