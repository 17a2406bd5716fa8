#!/usr/bin/env bash
# The run command keeps everything below its run folder (BUILD_DIR/run): the
# client's user folders and the machine folder, also as root; it starts the
# loopback platform, hands the client its addresses and a stored login, and
# stops the platform when the client ends. Runs scripts/run-client against a
# stand-in program folder whose Zavo only reports what it was given.
#   run_client_test.sh SOURCE_DIR [BUILD_DIR]
# With BUILD_DIR, the real platform and token tool of that build are used.
set -euo pipefail
SOURCE_DIR="$1"
REAL_BUILD="${2:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavo-run-client-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bin" "$work/home"
cat >"$work/build/bin/Zavo" <<'STUB'
#!/usr/bin/env bash
echo "machine=$ZAVO_MACHINE_DIR"
echo "home=$HOME"
echo "config=$XDG_CONFIG_HOME"
echo "data=$XDG_DATA_HOME"
echo "cache=$XDG_CACHE_HOME"
echo "api=${ZAVO_API_HOST:-}"
echo "web=${ZAVO_WEB_HOST:-}"
echo "dispatch=${ZAVO_DISPATCH_HOST:-}"
if [ -n "${ZAVO_API_HOST:-}" ]; then
  # The platform answers the token login with the session.
  hostport="${ZAVO_API_HOST#http://}"
  form="platform=2&ppinf=ROAD-TOKEN-7f3c91e2"
  if exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"; then
    printf 'POST /client/login.action HTTP/1.0\r\nHost: %s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s' \
      "$hostport" "${#form}" "$form" >&3
    timeout 10 cat <&3 | grep -q '"usid":"ROAD-SID-52ad0e44"' && echo "login=ok"
    exec 3<&-
  fi
  find "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" -name settings.ini | grep -q . && echo "settings=stored"
fi
if [ -n "${STUB_LOG:-}" ]; then
  # A line in a log of the client's, which the run command follows while
  # the client runs.
  echo "line of this run" >>"$STUB_LOG"
  # The chat-room logger echoes each line as debugger output (stderr).
  echo "chat line" >>"$(dirname "$STUB_LOG")/chatroom_1.log"
  echo "chat line" >&2
  sleep 1
fi
exit 0
STUB
chmod +x "$work/build/bin/Zavo"
run="$work/build/run"
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }

# Without a platform built: the folders alone.
out="$(cd "$SOURCE_DIR" && env -u ZAVO_MACHINE_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
  scripts/run-client "$work/build" 2>&1)"
echo "$out"
grep -qx "machine=$run/machine" <<<"$out" || fail "machine folder not below the run folder"
for v in home config data cache; do
  line="$(grep "^$v=" <<<"$out")" || fail "no $v reported"
  case "${line#*=}" in "$run"/*) ;; *) fail "$v folder ${line#*=} not below the run folder";; esac
done
[ -f "$run/machine/Windows/System32/FlashPlayerApp.exe" ] || fail "no player marker in the machine folder"
[ -z "$(ls -A "$work/home")" ] || fail "the run wrote into the user's own home: $(ls -A "$work/home")"
grep -q "Zavo exited with 0" <<<"$out" || fail "the client's exit code is not reported"

out="$(cd "$SOURCE_DIR" && ZAVO_MACHINE_DIR="$work/chosen" HOME="$work/home" scripts/run-client "$work/build" 2>&1)"
grep -qx "machine=$work/chosen" <<<"$out" || fail "a chosen machine folder was not kept"

# The client's logs: this run's lines show once, a log an earlier run left is
# not shown again.
log="$run/home/.config/Zavo/orbo/Log/stub.log"
mkdir -p "$(dirname "$log")"
echo "line of an earlier run" >"$log"
out="$(cd "$SOURCE_DIR" && env -u ZAVO_MACHINE_DIR HOME="$work/home" STUB_LOG="$log" \
  scripts/run-client "$work/build" 2>&1)"
[ "$(grep -cx "line of this run" <<<"$out")" = 1 ] || fail "this run's log line was not shown once"
if grep -q "line of an earlier run" <<<"$out"; then fail "an earlier run's log was shown again"; fi
[ "$(grep -cx "chat line" <<<"$out")" = 1 ] || fail "a line of the chat-room log was not shown once"

# With the real platform: one line per peer, the client pointed at it and
# logged in, and nothing left running afterwards.
if [ -n "$REAL_BUILD" ] && [ -x "$REAL_BUILD/tests/bin/zavo-road-platform" ]; then
  mkdir -p "$work/build/tests"
  ln -s "$REAL_BUILD/tests/bin" "$work/build/tests/bin"
  out="$(cd "$SOURCE_DIR" && env -u ZAVO_MACHINE_DIR HOME="$work/home" timeout 120 scripts/run-client "$work/build" 2>&1)"
  echo "$out"
  api="$(sed -n 's/^platform API server: //p' <<<"$out")"
  [[ "$api" == http://127.0.0.1:* ]] || fail "no API server line"
  for peer in "chat server: 127.0.0.1:" "RTMP ingest and play (nginx): rtmp://127.0.0.1:" "web host: http://127.0.0.1:"; do
    grep -q "^$peer" <<<"$out" || fail "no line for \"$peer\""
  done
  grep -qx "api=$api" <<<"$out" || fail "the client was not given the API server"
  grep -qx "web=$api" <<<"$out" || fail "the client was not given the web host"
  grep -qx "login=ok" <<<"$out" || fail "the platform did not log the planted token in"
  grep -qx "settings=stored" <<<"$out" || fail "no stored login for the client"
  sleep 0.5
  if pgrep -f -- "--run-dir $run/platform" >/dev/null || pgrep -f -- "-p $run/platform/nginx/" >/dev/null; then
    fail "the platform outlived the run"
  fi
  if grep -rqs "ROAD-TOKEN-7f3c91e2" "$run/home" "$run/machine"; then fail "the token is stored in the clear"; fi
fi
echo PASS
