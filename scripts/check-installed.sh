#!/usr/bin/env bash
# Checks an installed copy of the shipped files and runs the installed
# programs there.
#
#   check-installed.sh [--root DIR] PREFIX LIBDIR FORBIDDEN...
#
# PREFIX is the install prefix and LIBDIR the library folder under it, as the
# programs see them. With --root, they are installed in that system root and
# run in it (chroot); else they run here. FORBIDDEN: texts (build folders) that
# no installed file may hold.
#
# Checked: exactly the shipped files in their folders; no run path but one
# relative to the file itself; every library found (ldd); then, against a
# private sound server started for the check, `zem-recorder devices` and a
# short `record` (its tracks judged by ffprobe), `clicks` and `zem-fnkey`
# without a display, and `zem-encode encode` of a short clip judged by
# ffprobe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=""
if [ "${1:-}" = "--root" ]; then root=$2; shift 2; fi
prefix=${1:?usage: check-installed.sh [--root DIR] PREFIX LIBDIR FORBIDDEN...}
libdir=${2:?usage: check-installed.sh [--root DIR] PREFIX LIBDIR FORBIDDEN...}
shift 2
forbidden=("$@")

fail() { echo "check-installed: $*" >&2; exit 1; }
# A program of the installed copy, with an environment of its own only.
run() {
  if [ -n "$root" ]; then
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
  else
    env -i PATH=/usr/bin:/bin HOME="$work" "$@"
  fi
}

# A folder for the programs' files, in the system they are installed in.
work=$(mktemp -d "$root/tmp/zem-check-XXXXXX")
work=${work#"$root"}
cleanup() { bash "$here/pulse-server.sh" stop "$root$work/pulse" || true; rm -rf "$root$work"; }
trap cleanup EXIT

programs=(zem-recorder zem-encode zem-fnkey)
expected=$(printf '%s\n' \
  "libexec/zembra/zem-recorder" "libexec/zembra/zem-encode" "libexec/zembra/zem-fnkey" \
  "libexec/zembra/zem_track_file.so" "libexec/zembra/zem_clicks.so" \
  "$libdir/zembra/node/zem_passkeys.node" "$libdir/zembra/node/zem_glass.node" \
  "share/doc/zembra-native/README.md" "share/doc/zembra-native/copyright" \
  "share/doc/zembra-native/changelog.gz" "share/polkit-1/actions/org.zembra.passkeys.policy" | sort)
# The polkit folder holds other packages' actions too (dpkg's own, for one).
found=$(cd "$root$prefix" && { find libexec/zembra "$libdir/zembra" share/doc/zembra-native -type f
                              find share/polkit-1 -type f -name 'org.zembra.*'; } | sort)
[ "$found" = "$expected" ] || fail "installed files differ from the shipped ones:
$(diff <(echo "$expected") <(echo "$found") || true)"
for p in "${programs[@]}"; do [ -x "$root$prefix/libexec/zembra/$p" ] || fail "$p is not executable"; done

while read -r file; do
  host="$root$prefix/$file"
  readelf -h "$host" >/dev/null 2>&1 || continue  # not a program or library
  paths=$(readelf -d "$host" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  for p in ${paths//:/ }; do
    case "$p" in '$ORIGIN'*) ;; *) fail "$file has the run path $p" ;; esac
  done
  libraries=$(run ldd "$prefix/$file") || fail "ldd $file failed"
  ! grep 'not found' <<< "$libraries" || fail "$file: libraries not found"
done <<< "$found"
for text in "${forbidden[@]}"; do
  named=$(cd "$root$prefix" && grep -l -a -F "$text" $found || true)
  [ -z "$named" ] || fail "installed files name $text: $named"
done
echo "installed files: $(wc -l <<< "$found") in their folders, libraries found, no run path or build folder in them"

# The passkeys' polkit action: asked of the active session's user each
# time, of nobody else.
policy=$root$prefix/share/polkit-1/actions/org.zembra.passkeys.policy
defaults=$(python3 -c '
import sys, xml.etree.ElementTree as tree
action = tree.parse(sys.argv[1]).find("action[@id=\"org.zembra.passkeys.verify\"]")
print(" ".join(action.find("defaults/" + d).text for d in ("allow_any", "allow_inactive", "allow_active")))
' "$policy") || fail "the polkit policy does not parse"
[ "$defaults" = "no no auth_self" ] || fail "the polkit policy allows: $defaults"
echo "polkit policy: org.zembra.passkeys.verify, $defaults"

# The programs at work, against a private sound server.
bash "$here/pulse-server.sh" start "$root$work/pulse"
bin=$prefix/libexec/zembra
sound=(PULSE_SERVER="unix:$work/pulse/native")

devices=$(run "${sound[@]}" "$bin/zem-recorder" devices) || fail "zem-recorder devices failed"
grep -q '"uid":"speaker"' <<< "$devices" || fail "zem-recorder devices: $devices"
echo "zem-recorder devices: $devices"

done_line=$({ sleep 1.5; } | run "${sound[@]}" "$bin/zem-recorder" record "$work/rec" | tail -n 1) ||
  fail "zem-recorder record failed"
for track in mic system; do
  codec=$(ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "$root$work/rec/$track.m4a")
  [ "$codec" = "aac,1" ] || fail "zem-recorder record: $track.m4a is '$codec', not one AAC channel ($done_line)"
done
echo "zem-recorder record: $done_line"

nobus=(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)
clicks=$(run "${nobus[@]}" "$bin/zem-recorder" clicks </dev/null) || fail "zem-recorder clicks failed: $clicks"
[ "$clicks" = '{"ax":false,"ready":true}' ] || fail "zem-recorder clicks without a display: $clicks"
echo "zem-recorder clicks without a display: $clicks"

fnkey=$(run "${nobus[@]}" "$bin/zem-fnkey" </dev/null | head -n 1) || fail "zem-fnkey failed"
[ "$fnkey" = "no-permission" ] || fail "zem-fnkey without a display: $fnkey"
echo "zem-fnkey without a display: $fnkey"

encoded=$(head -c $((64 * 48 * 4 * 30)) /dev/zero | run "$bin/zem-encode" encode "$work/clip.mp4" 64 48 30 h264) ||
  fail "zem-encode failed: $encoded"
clip=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$root$work/clip.mp4")
[ "$encoded" = "ok 30" ] && [ "$clip" = "h264,64,48,30" ] || fail "zem-encode: '$encoded', the clip is '$clip'"
echo "zem-encode encode: $encoded, ffprobe: $clip"
