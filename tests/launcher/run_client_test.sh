#!/usr/bin/env bash
# The run command keeps the machine-wide folder in the user's data folder,
# also as root. Runs scripts/run-client against a stand-in program folder
# whose Zavo only reports where the folder would be.
set -euo pipefail
SOURCE_DIR="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavo-run-client-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bin" "$work/home"
cat >"$work/build/bin/Zavo" <<'STUB'
#!/bin/sh
echo "machine=$ZAVO_MACHINE_DIR"
STUB
chmod +x "$work/build/bin/Zavo"
out="$(cd "$SOURCE_DIR" && env -u ZAVO_MACHINE_DIR -u XDG_DATA_HOME HOME="$work/home" \
  scripts/run-client "$work/build" 2>&1)"
echo "$out"
grep -qx "machine=$work/home/.local/share/zavo-machine" <<<"$out" || { echo "FAIL: machine folder not in the user's folder"; exit 1; }
[ -f "$work/home/.local/share/zavo-machine/Windows/System32/FlashPlayerApp.exe" ] || { echo "FAIL: no player marker in it"; exit 1; }
out="$(cd "$SOURCE_DIR" && ZAVO_MACHINE_DIR="$work/chosen" HOME="$work/home" scripts/run-client "$work/build" 2>&1)"
grep -qx "machine=$work/chosen" <<<"$out" || { echo "FAIL: a chosen machine folder was not kept"; exit 1; }
echo PASS
