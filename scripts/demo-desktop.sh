#!/usr/bin/env bash
# zem-fnkey, `zem-recorder clicks` and the addons on a private desktop (an X
# server, a session bus and the accessibility bus): a GTK window clicked
# through XTEST, keys typed into a focused window, and the addons loaded by
# Node as the host loads them.
# Usage: scripts/demo-desktop.sh [build-dir (default build)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

work=$(mktemp -d /tmp/zembra-desk.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash scripts/desktop-session.sh stop "$work/session"
  rm -rf "$work"
}
trap cleanup EXIT

bash scripts/desktop-session.sh start "$work/session"
set -a
. "$work/session/env"
set +a
export GSETTINGS_BACKEND=memory

# waitfor FILE TEXT: until TEXT shows up in FILE (10 s at most).
waitfor() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "demo: no \"$2\" in $1" >&2
  return 1
}

echo "== zem-recorder clicks  (a GTK window: a button, a password entry holding text, a label)"
"$build/bin/gtk_test_window" > "$work/window" 2>/dev/null & pids+=($!)
waitfor "$work/window" ready
center() { awk -v w="$1" '$1 == "widget" && $2 == w { print int($3 + $5 / 2), int($4 + $6 / 2) }' "$work/window"; }
mkfifo "$work/clicks.in"
"$build/bin/zem-recorder" clicks < "$work/clicks.in" > "$work/clicks.out" & clicks=$!
exec 3> "$work/clicks.in"
waitfor "$work/clicks.out" ready
sleep 0.5
for widget in signin password label; do
  read -r x y < <(center "$widget")
  xdotool mousemove "$x" "$y" click 1
  sleep 0.3
done
read -r x y < <(center signin)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
xdotool click 3
sleep 0.5
exec 3>&-
wait "$clicks"
cat "$work/clicks.out"

echo "== zem-fnkey  (a focused window; Right Control held and let go, Escape, a letter, then \"paste\")"
"$build/bin/x_test_client" org.example.Notes "Meeting notes" > "$work/notes" 2>/dev/null < <(sleep 30) & pids+=($!)
waitfor "$work/notes" ready
mkfifo "$work/fnkey.in"
"$build/bin/zem-fnkey" < "$work/fnkey.in" > "$work/fnkey.out" & fnkey=$!
exec 4> "$work/fnkey.in"
sleep 0.5
xdotool keydown Control_R; sleep 0.2; xdotool keyup Control_R
xdotool key Escape a
echo paste >&4
sleep 0.5
exec 4>&-
wait "$fnkey"
cat -A "$work/fnkey.out" | sed 's/\^I/<TAB>/g; s/\$$//'
echo "-- what the focused window received: $(grep '^key v' "$work/notes" | head -1) (state 4 is Control)"

echo "== the addons, loaded by Node"
node -e '
  const passkeys = require(process.argv[1] + "/zem_passkeys.node");
  const glass = require(process.argv[1] + "/zem_glass.node");
  console.log("zem_passkeys.available():", passkeys.available());
  console.log("zem_glass.available():", glass.available());
' "$PWD/$build/lib" 2>&1 | grep -v "^==" || true
