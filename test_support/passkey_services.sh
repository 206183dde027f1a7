#!/usr/bin/env bash
# What the passkeys' tests run against: a TPM simulator (swtpm, a fresh
# state folder, loopback ports) and polkit's authority mocked by
# python3-dbusmock on a private system bus (test_support/passkey_polkitd.py),
# allowing the passkeys' action.
#
#   passkey_services.sh start DIR [--no-tpm] [--no-polkit]
#                     start them; DIR/env holds what a client needs
#                     (ZEM_PASSKEYS_TCTI=..., DBUS_SYSTEM_BUS_ADDRESS=...)
#   passkey_services.sh stop DIR        stop everything and remove DIR
#   passkey_services.sh tpm-stop DIR    stop the TPM alone (its state stays)
#   passkey_services.sh tpm-start DIR   start it again, same state and ports
#   passkey_services.sh polkit DIR METHOD [JSON...]
#                     call the mock (SetVerification '"dismissed"', Release,
#                     Held, Calls, SetAllowed '["..."]') and print its answer
set -euo pipefail

usage="usage: passkey_services.sh start DIR [--no-tpm] [--no-polkit] | stop DIR | tpm-stop DIR | tpm-start DIR | polkit DIR METHOD [ARGS...]"
cmd=${1:?$usage}
dir=${2:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
action=org.zembra.passkeys.verify
# shellcheck source=../scripts/private-bus.sh
. "$here/../scripts/private-bus.sh"

kill_pid() {
  local file=$1
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  # Gone (or a zombie, which holds no port) before the next one takes its
  # ports.
  for _ in $(seq 500); do
    [ -r "/proc/$pid/stat" ] || break
    [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
    sleep 0.01
  done
  rm -f "$file"
}

stop() {
  kill_pid "$dir/polkit.pid"
  kill_pid "$dir/bus.pid"
  kill_pid "$dir/tpm.pid"
  rm -rf "$dir"
}

# Answers when the TPM takes connections on its port.
tpm_ready() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts swtpm on PORT (commands) and PORT+1 (control); fails when it ends
# at once, as when another process holds a port.
start_tpm_on() {
  local port=$1
  swtpm socket --tpm2 --tpmstate "dir=$dir/tpm" \
    --server "type=tcp,port=$port,bindaddr=127.0.0.1" --ctrl "type=tcp,port=$((port + 1)),bindaddr=127.0.0.1" \
    --flags not-need-init,startup-clear </dev/null >"$dir/tpm.log" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    if tpm_ready "$port"; then
      echo "$pid" > "$dir/tpm.pid"
      echo "$port" > "$dir/tpm.port"
      return 0
    fi
    sleep 0.01
  done
  kill "$pid" 2>/dev/null || true
  return 1
}

start_tpm() {
  mkdir -p "$dir/tpm"
  if [ -f "$dir/tpm.port" ]; then
    start_tpm_on "$(cat "$dir/tpm.port")" && return 0
    echo "passkey_services: the TPM did not start again: $(cat "$dir/tpm.log")" >&2
    return 1
  fi
  # Ports no other test is likely to hold; another try when one is taken.
  for _ in $(seq 20); do
    local port=$((20000 + (RANDOM % 20000) * 2))
    start_tpm_on "$port" && return 0
  done
  echo "passkey_services: the TPM did not start: $(cat "$dir/tpm.log")" >&2
  return 1
}

start_polkit() {
  start_private_bus "$dir" system "unix:path=$dir/system_bus_socket" ||
    { echo "passkey_services: the system bus did not start" >&2; return 1; }
  local bus
  bus=$(head -1 "$dir/bus.address")
  # The system's python3, which has python3-dbusmock.
  DBUS_SYSTEM_BUS_ADDRESS=$bus /usr/bin/python3 -m dbusmock --system --template "$here/passkey_polkitd.py" \
    </dev/null >"$dir/polkit.log" 2>&1 &
  echo $! > "$dir/polkit.pid"
  for _ in $(seq 500); do
    if DBUS_SYSTEM_BUS_ADDRESS=$bus gdbus call --system --dest org.freedesktop.PolicyKit1 \
        --object-path /org/freedesktop/PolicyKit1/Authority --method org.freedesktop.DBus.Mock.SetAllowed \
        "['$action']" >/dev/null 2>&1; then
      echo "DBUS_SYSTEM_BUS_ADDRESS=$bus" >> "$dir/env"
      return 0
    fi
    sleep 0.02
  done
  echo "passkey_services: the polkit mock did not start: $(cat "$dir/polkit.log")" >&2
  return 1
}

case "$cmd" in
start)
  tpm=1
  polkit=1
  for option in "${@:3}"; do
    case "$option" in
    --no-tpm) tpm=0 ;;
    --no-polkit) polkit=0 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
  done
  stop
  mkdir -p "$dir"
  : > "$dir/env"
  if ((tpm)); then
    start_tpm || { stop; exit 1; }
    echo "ZEM_PASSKEYS_TCTI=swtpm:host=127.0.0.1,port=$(cat "$dir/tpm.port")" >> "$dir/env"
  else
    # A port nothing listens on: no TPM answers there.
    echo "ZEM_PASSKEYS_TCTI=swtpm:host=127.0.0.1,port=9" >> "$dir/env"
  fi
  if ((polkit)); then
    start_polkit || { stop; exit 1; }
  else
    # A bus that does not exist.
    echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/no_bus_socket" >> "$dir/env"
  fi
  # A test that ends without stopping them (killed, or ended by a
  # sanitizer's report) takes them with it: they go when the process that
  # started them does.
  owner=$PPID
  (
    while kill -0 "$owner" 2>/dev/null && [ -d "$dir" ]; do sleep 0.5; done
    [ -d "$dir" ] && stop
  ) </dev/null >/dev/null 2>&1 &
  ;;
stop) stop ;;
tpm-stop) kill_pid "$dir/tpm.pid" ;;
tpm-start) start_tpm ;;
polkit)
  method=${3:?$usage}
  # Arguments as JSON; a text answer printed as it is, others as JSON.
  DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$dir/bus.address") /usr/bin/python3 - "$method" "${@:4}" <<'PY'
import json, os, sys
import dbus
bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
mock = dbus.Interface(bus.get_object('org.freedesktop.PolicyKit1', '/org/freedesktop/PolicyKit1/Authority'),
                      'org.freedesktop.DBus.Mock')
answer = getattr(mock, sys.argv[1])(*[json.loads(a) for a in sys.argv[2:]])
print(answer if isinstance(answer, str) else json.dumps(answer))
PY
  ;;
*) echo "$usage" >&2; exit 2 ;;
esac
