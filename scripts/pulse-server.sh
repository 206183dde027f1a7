#!/usr/bin/env bash
# A private sound server for tests, the demo and the benchmarks: PulseAudio,
# or PipeWire with its PulseAudio server (pipewire, wireplumber and
# pipewire-pulse on a session bus of their own) when ZEM_SOUND_SERVER is
# "pipewire".
#
#   pulse-server.sh start DIR   start a server whose socket is DIR/native
#   pulse-server.sh stop DIR    stop it and remove DIR
#
# The server has a null sink "speaker" (the default output), a null sink
# "micsink" whose monitor is remapped into the source "microphone" (the
# default input), so that whatever plays into micsink is heard by the
# microphone. It never exits on idle. A PulseAudio server has a second
# socket, DIR/restricted, that lets in only clients of the server's own user
# or with its authentication cookie (DIR/cookie): another user is refused.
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

kind=${ZEM_SOUND_SERVER:-pulseaudio}
pactl_() { PULSE_SERVER="unix:$dir/native" pactl "$@"; }

stop() {
  local pids=()
  for f in "$dir"/clock-*.pid "$dir"/pid "$dir"/wireplumber.pid "$dir"/pipewire.pid "$dir"/bus.pid; do
    [ -f "$f" ] && pids+=("$(cat "$f")")
  done
  if ((${#pids[@]})); then
    kill "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      local alive=0
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      ((alive)) || break
      sleep 0.1
    done
    kill -9 "${pids[@]}" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

start_pulseaudio() {
  cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-native-protocol-unix socket=$dir/restricted auth-anonymous=0 auth-cookie=$dir/cookie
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
}

# PipeWire's pulse server listens in the runtime folder; DIR/native is a
# link to it, so that clients find both servers at the same path. Without
# sound hardware WirePlumber adds a dummy sink, so the defaults are set.
start_pipewire() {
  cat > "$dir/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
  </policy>
</busconfig>
BUS
  local env=(HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
             XDG_CONFIG_HOME="$dir/home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
  env "${env[@]}" setsid dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
    </dev/null >"$dir/bus.log" 2>&1 &
  echo $! > "$dir/bus.pid"
  for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
  for program in pipewire wireplumber pipewire-pulse; do
    env "${env[@]}" setsid "$program" </dev/null >"$dir/$program.log" 2>&1 &
    # "pid" is the process that serves clients, for those who signal it.
    if [ "$program" = pipewire-pulse ]; then echo $! > "$dir/pid"; else echo $! > "$dir/$program.pid"; fi
    [ "$program" = pipewire ] && for _ in $(seq 50); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.1; done
  done
  for _ in $(seq 100); do [ -S "$dir/runtime/pulse/native" ] && break; sleep 0.1; done
  ln -sf "$dir/runtime/pulse/native" "$dir/native"
  for _ in $(seq 100); do pactl_ info >/dev/null 2>&1 && break; sleep 0.1; done
  # pipewire-pulse answers before PipeWire has loaded what a sink is made
  # with; until then a sink is "Not supported". No sink is made by a refusal.
  for _ in $(seq 50); do
    pactl_ load-module module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker \
      >/dev/null 2>"$dir/first-sink.err" && break
    sleep 0.1
  done
  grep -q speaker <<<"$(pactl_ list short sinks)" || { cat "$dir/first-sink.err" >&2; return 1; }
  pactl_ load-module module-null-sink sink_name=micsink rate=48000 sink_properties=device.description=Mic-Feed >/dev/null
  pactl_ load-module module-remap-source master=micsink.monitor source_name=microphone rate=48000 \
    source_properties=device.description=Microphone >/dev/null
  pactl_ set-default-sink speaker
  pactl_ set-default-source microphone
}

case "$cmd" in
start)
  stop
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  case "$kind" in
    pulseaudio) start_pulseaudio ;;
    pipewire) start_pipewire ;;
    *) echo "pulse-server: ZEM_SOUND_SERVER is pulseaudio or pipewire, not $kind" >&2; exit 2 ;;
  esac
  for _ in $(seq 100); do
    if pactl_ info >/dev/null 2>&1 && pactl_ list short sources | grep -q microphone; then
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
  echo "pulse-server: the server did not come up; see the logs in $dir" >&2
  exit 1
  ;;
stop) stop ;;
*) echo "usage: pulse-server.sh start|stop DIR" >&2; exit 2 ;;
esac
