#!/usr/bin/env bash
# CI's check of what ships, on the AddressSanitizer build it has just built
# and tested: a release build of the shipped targets alone takes minutes on
# two cores, and the install rules, the layout, the module lookup and the
# npm package are the same for any build. (scripts/package.sh makes the
# release artefacts; scripts/test-package.sh proves them on a clean Debian
# root.)
#   1. cmake --install into a scratch folder, checked and run there
#      (scripts/check-installed.sh);
#   2. the npm package packed from the installed addons, installed into an
#      empty project and loaded through its entry file
#      (scripts/check-npm-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d /tmp/zem-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/usr" --strip >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
bash scripts/check-installed.sh "$scratch/usr" "$libdir" "$(realpath "$build")/"

tarball=$(bash scripts/pack-addons.sh "$scratch/usr/$libdir/zembra/node" "$scratch")
bash scripts/check-npm-package.sh --preload "$(gcc -print-file-name=libasan.so)" "$tarball"
