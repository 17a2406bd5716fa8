#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for a fixed time.
#   tests/fuzz/run-fuzz.sh [seconds] [build-folder] [target...]
# Targets are the names in tests/fuzz/CMakeLists.txt without "fuzz_"
# (default: all). FUZZ_JOBS targets run at once (default: the CPUs we may use).
# An input that crashes, leaks, runs out of memory or takes longer than
# 10 seconds fails the run and is copied to tests/fuzz/regressions/TARGET/,
# where the normal test run replays it once it is committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-30}"
build="${2:-$root/build-fuzz}"
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n 's/^zavo_fuzz_target(\([a-z_]*\).*/\1/p' "$here/CMakeLists.txt"))
fi
jobs="${FUZZ_JOBS:-$(nproc)}"
command -v clang++ >/dev/null || { echo "run-fuzz.sh: clang++ is missing (scripts/install-deps)" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DZAVO_FUZZ=ON -DZAVO_SANITIZE=address,undefined >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

# UBSan reports abort (the build makes them fatal); leaks count as crashes.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

run_one() {
  local name="$1" work="$build/fuzz-work/$1" log="$build/fuzz-logs/$1.log"
  rm -rf "$work" "$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$build/fuzz-artifacts/$name" "$build/fuzz-logs"
  # New inputs go to the work folder; the committed corpus is only read.
  # A fixed seed (ZAVO_FUZZ_SEED, 0 for a random one) makes a run repeat on
  # another machine: CI explores what the submitting run explored, and a new
  # finding comes with a change, not with the luck of the draw.
  if "$build/fuzz/fuzz_$name" -seed="${ZAVO_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name/" \
       "$work" "$here/corpus/$name" $( [ -d "$here/regressions/$name" ] && echo "$here/regressions/$name" ) \
       >"$log" 2>&1; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds}s)"
    return 0
  fi
  echo "fuzz $name: FAILED" >&2
  # The report's head (first frames), its summary and the input.
  { grep -m1 -E -A24 '^==[0-9]+==|runtime error|deadly signal|ALARM|terminate called' "$log" || tail -30 "$log"; } >&2
  grep -E '^SUMMARY|^MS:|Test unit written' "$log" >&2 || true
  mkdir -p "$here/regressions/$name"
  for f in "$build/fuzz-artifacts/$name"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$here/regressions/$name/"
    echo "fuzz $name: input kept as tests/fuzz/regressions/$name/$(basename "$f") (commit it with the mend)" >&2
  done
  return 1
}

failed=0
running=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
