#!/usr/bin/env bash
# Checks the npm package as a host gets it.
#
#   check-npm-package.sh [--preload LIB] [--root DIR] TARBALL
#
# The tarball holds exactly the entry file, its install step, the licence and
# the two prebuilt addons. Installed into an empty project (npm install
# --ignore-scripts), then rebuilt with its install step run: nothing is
# built. Node then loads both addons through the entry file. --preload: a
# library Node needs first (the sanitizer runtime, for addons built with
# it). --root: a system root where the Debian package is installed, in which
# the entry file's program paths must be the installed programs.
set -euo pipefail
preload=""
root=""
while [ "${1:-}" != "${1#--}" ]; do
  case "$1" in
    --preload) preload=$2 ;;
    --root) root=$2 ;;
    *) echo "usage: check-npm-package.sh [--preload LIB] [--root DIR] TARBALL" >&2; exit 2 ;;
  esac
  shift 2
done
tarball=$(realpath "${1:?usage: check-npm-package.sh [--preload LIB] [--root DIR] TARBALL}")
fail() { echo "check-npm-package: $*" >&2; exit 1; }

target=$(node -p 'process.platform + "-" + process.arch')
expected=$(printf 'package/%s\n' LICENSE index.js install.js package.json \
  "zem_passkeys/prebuilds/$target/zem_passkeys.napi.node" "zem_glass/prebuilds/$target/zem_glass.napi.node" | sort)
contents=$(tar tzf "$tarball" | sort)
[ "$contents" = "$expected" ] || fail "the tarball holds:
$contents"

host=$(mktemp -d /tmp/zem-host-XXXXXX)
trap 'rm -rf "$host"' EXIT
cd "$host"
echo '{ "name": "host", "version": "1.0.0", "private": true }' > package.json
npm install --ignore-scripts --no-audit --no-fund --loglevel=error "$tarball" >/dev/null
# Its install step, run as npm runs it: a prebuilt package builds nothing.
npm rebuild --foreground-scripts --loglevel=error zembra-native >/dev/null
built=$(find node_modules/zembra-native -name build -o -name '*.o' -o -name CMakeCache.txt)
[ -z "$built" ] || fail "the install step built: $built"

# No TPM answers at the port and no system bus is there: the passkeys say
# what is missing.
LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 TSS2_LOG=all+none ZEM_PASSKEYS_TCTI=swtpm:host=127.0.0.1,port=9 \
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent node -e '
  const assert = require("node:assert/strict");
  const native = require("zembra-native");
  assert.deepEqual(Object.keys(native).sort(), ["glass", "passkeys", "programDir", "programs"]);
  assert.equal(native.passkeys.available(), false);
  assert.throws(() => native.passkeys.request({ challenge: "AA" }, Buffer.alloc(8)),
    { message: /^Passkeys need a TPM 2\.0 \(.*\) and the polkit authority on the system bus\.$/ });
  assert.equal(typeof native.glass.available(), "boolean");
  assert.equal(typeof native.glass.shape, "function");
  console.log(`npm package: both addons load through the entry file; programs in ${native.programDir}`);
  console.log(JSON.stringify(native.programs));
' > "$host/loaded" || fail "loading the addons through the entry file failed"
cat "$host/loaded"
if [ -n "$root" ]; then
  for program in $(LD_PRELOAD=$preload node -p 'Object.values(require("zembra-native").programs).join(" ")'); do
    [ -x "$root$program" ] || fail "the entry file's $program is not installed in $root"
  done
  echo "npm package: its program paths are the Debian package's programs"
fi
