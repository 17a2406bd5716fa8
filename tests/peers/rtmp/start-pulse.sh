#!/usr/bin/env bash
# Runs a private PulseAudio in the foreground whose default source is a sine
# microphone.
#   start-pulse.sh DIR [FREQUENCY]
# Clients reach it with PULSE_SERVER=unix:DIR/pulse.sock. Works as root too:
# the daemon runs in user mode with its own runtime and state folders.
set -euo pipefail
dir="$1"
freq="${2:-440}"
command -v pulseaudio >/dev/null || { echo "start-pulse: pulseaudio is not installed" >&2; exit 2; }
mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
chmod 700 "$dir/runtime"
export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/runtime"
export XDG_CONFIG_HOME="$dir/home/.config"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
export PULSE_STATE_PATH="$dir/state"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY
# The microphone: a 440 Hz sine played into a null sink, whose stereo monitor
# is the default source. (module-sine-source would deliver its samples in
# two-second bursts; the null sink runs on the real-time clock.)
cat > "$dir/zavo.pa" <<PA
load-module module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1
load-module module-null-sink sink_name=zavo_null rate=44100 channels=2 sink_properties=device.description=Zavo_Sine_Microphone
load-module module-sine sink=zavo_null frequency=$freq
set-default-sink zavo_null
set-default-source zavo_null.monitor
PA
exec pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit -n \
  --disable-shm=yes --use-pid-file=no --log-target=stderr -F "$dir/zavo.pa"
