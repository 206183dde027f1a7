#!/usr/bin/env bash
# Packs the npm package zembra-native (addons/) with prebuilt addons.
#
#   pack-addons.sh ADDON_DIR OUT_DIR
#
# Takes zem_passkeys.node and zem_glass.node from ADDON_DIR and lays them out
# the way node-gyp-build loads them, one folder per addon
# (<addon>/prebuilds/<platform>-<arch>/<addon>.napi.node), in a copy of the
# package, so the tree's addons/ keeps building from source. Runs npm pack
# there and prints the tarball's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
from=$(cd "${1:?usage: pack-addons.sh ADDON_DIR OUT_DIR}" && pwd)
mkdir -p "${2:?usage: pack-addons.sh ADDON_DIR OUT_DIR}"
out=$(cd "$2" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$root/addons/package.json" "$root/addons/index.js" "$root/addons/install.js" "$root/LICENSE" "$stage/"
target=$(node -p 'process.platform + "-" + process.arch')
for addon in zem_passkeys zem_glass; do
  mkdir -p "$stage/$addon/prebuilds/$target"
  cp "$from/$addon.node" "$stage/$addon/prebuilds/$target/$addon.napi.node"
done
tarball=$(cd "$stage" && npm pack --ignore-scripts --silent --pack-destination "$out")
echo "$out/$tarball"
