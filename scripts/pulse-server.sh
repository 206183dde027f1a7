#!/usr/bin/env bash
# A private PulseAudio server for tests, the demo and the benchmarks.
#
#   pulse-server.sh start DIR   start a server whose socket is DIR/native
#   pulse-server.sh stop DIR    stop it and remove DIR
#
# The server has a null sink "speaker" (the default output), a null sink
# "micsink" whose monitor is remapped into the source "microphone" (the
# default input), so that whatever plays into micsink is heard by the
# microphone. It never exits on idle.
#
# A null sink renders in periods as long as the longest latency any of its
# clients allows (2 s when idle), and a new capture of its monitor only gets
# data from the next period on. Sound hardware runs with short periods, so
# the server keeps one low-latency reader on each monitor ("clock" clients,
# application.id org.zembra.testbench.clock) to make the fake devices behave
# like real ones. Clients reach the server with
#   PULSE_SERVER=unix:DIR/native
set -euo pipefail

cmd=${1:?usage: pulse-server.sh start|stop DIR}
dir=${2:?usage: pulse-server.sh start|stop DIR}

stop() {
  for f in "$dir"/clock-*.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$cmd" in
start)
  stop
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker
load-module module-null-sink sink_name=micsink rate=48000 sink_properties=device.description=Mic-Feed
load-module module-remap-source master=micsink.monitor source_name=microphone rate=48000 source_properties=device.description=Microphone
set-default-sink speaker
set-default-source microphone
PA
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --system=no --disallow-module-loading=no -F "$dir/server.pa" \
      --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pid"
  for _ in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      for sink in speaker micsink; do
        PULSE_SERVER="unix:$dir/native" setsid parec --device=$sink.monitor --latency-msec=10 --raw \
          --property=application.id=org.zembra.testbench.clock </dev/null >/dev/null 2>&1 &
        echo $! > "$dir/clock-$sink.pid"
      done
      # The first (idle, 2 s) period has to run out before the short ones
      # take over.
      for _ in $(seq 40); do
        slow=$(PULSE_SERVER="unix:$dir/native" pactl list sinks | awk '/^\tLatency:/ && $2 > 50000' | wc -l)
        [ "$slow" = 0 ] && exit 0
        sleep 0.1
      done
      exit 0
    fi
    sleep 0.1
  done
  echo "pulse-server: the server did not come up; see $dir/server.log" >&2
  exit 1
  ;;
stop) stop ;;
*) echo "usage: pulse-server.sh start|stop DIR" >&2; exit 2 ;;
esac
