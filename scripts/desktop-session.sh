#!/usr/bin/env bash
# A private desktop for tests and benchmarks: an X server (Xvfb, 1280x800),
# a session bus of its own with no service folders (nothing is started
# behind the test's back), and the accessibility bus on it with
# accessibility enabled, as a screen reader would have it.
#
#   desktop-session.sh start DIR [--no-accessibility] [--window-manager]
#                                  start it; DIR/env holds what clients need
#                                  (DISPLAY=..., DBUS_SESSION_BUS_ADDRESS=...)
#       --no-accessibility         no accessibility bus: neither AT_SPI_BUS on
#                                  the root window nor org.a11y.Bus on the
#                                  session bus
#       --window-manager           Openbox manages the windows (frames, the
#                                  EWMH client lists)
#   desktop-session.sh stop DIR    stop everything it started and remove DIR
set -Eeuo pipefail
# A step that fails says which, so that a test's failure to start names it.
trap 'echo "desktop-session: line $LINENO: $BASH_COMMAND: status $?" >&2' ERR
# shellcheck source=private-bus.sh
. "$(dirname "$0")/private-bus.sh"

usage="usage: desktop-session.sh start DIR [--no-accessibility] [--window-manager] | stop DIR"
cmd=${1:?$usage}
dir=${2:?$usage}
accessibility=1
window_manager=0
for option in "${@:3}"; do
  case "$option" in
  --no-accessibility) accessibility=0 ;;
  --window-manager) window_manager=1 ;;
  *) echo "$usage" >&2; exit 2 ;;
  esac
done

stop() {
  # The accessibility launcher leads a process group holding its bus and
  # the registry it starts.
  if [ -f "$dir/launcher.pid" ]; then kill -- "-$(cat "$dir/launcher.pid")" 2>/dev/null || true; fi
  for f in wm.pid bus.pid x.pid; do
    [ -f "$dir/$f" ] && kill "$(cat "$dir/$f")" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case "$cmd" in
start)
  stop
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$dir/display" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/x.pid"
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  [ -s "$dir/display" ] || { echo "desktop-session: Xvfb did not start" >&2; exit 1; }
  display=":$(head -1 "$dir/display")"
  start_private_bus "$dir" session "unix:dir=$dir/runtime" ||
    { echo "desktop-session: the session bus did not start" >&2; exit 1; }
  bus=$(head -1 "$dir/bus.address")
  printf 'DISPLAY=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' "$display" "$bus" > "$dir/env"
  if ((window_manager)); then
    # Its own settings folder: none of the user's configuration, and the
    # system's settings without the menus a click on the desktop opens (a
    # menu open holds the pointer, and a test's clicks then go to it).
    mkdir -p "$dir/config/openbox"
    if [ -f /etc/xdg/openbox/rc.xml ]; then
      sed '/<context name="Root">/,/<\/context>/d' /etc/xdg/openbox/rc.xml >"$dir/config/openbox/rc.xml"
    fi
    DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus XDG_CONFIG_HOME=$dir/config \
      openbox --sm-disable </dev/null >"$dir/wm.log" 2>&1 &
    echo $! > "$dir/wm.pid"
    # Ready once it has said which window manager it is.
    for _ in $(seq 200); do
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
      { echo "desktop-session: the window manager did not start" >&2; exit 1; }
  fi
  ((accessibility)) || exit 0
  # Settings in memory: enabling accessibility must not need dconf.
  DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus XDG_RUNTIME_DIR=$dir/runtime GSETTINGS_BACKEND=memory \
    setsid /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >"$dir/launcher.log" 2>&1 &
  echo $! > "$dir/launcher.pid"
  for _ in $(seq 200); do
    if DBUS_SESSION_BUS_ADDRESS=$bus gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1; then
      exit 0
    fi
    sleep 0.05
  done
  echo "desktop-session: the accessibility bus did not start" >&2
  exit 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: desktop-session.sh start|stop DIR" >&2
  exit 2
  ;;
esac
