#!/usr/bin/env bash
# Makes the two shipped artefacts in a release build of their own
# (build-package/) and prints where they are:
#   the Debian package   build-package/zembra-native_<version>_<arch>.deb
#   the npm package      build-package/zembra-native-<version>.tgz
# The npm package holds the same stripped addons as the Debian package. The
# Debian package is checked with lintian, which must report no error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --packaging

build=build-package
shipped=(zem-recorder zem-encode zem-fnkey zem_track_file zem_clicks zem_passkeys zem_glass)

# Debian's own build flags (hardening; source paths written relative to the
# tree, so no binary names a folder of this machine), at the release
# build's optimisation.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Only the shipped targets are built: installing must not build the rest.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEM_SANITIZE=OFF -DZEM_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
flock /tmp/zem-build.lock cmake --build "$build" --target "${shipped[@]}" -j2

rm -f "$build"/*.deb "$build"/*.tgz
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zembra-native_*.deb)

# The installed tree, stripped as in the Debian package, for the npm package.
rm -rf "$build/root"
DESTDIR="$PWD/$build/root" cmake --install "$build" --strip >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
tarball=$(bash scripts/pack-addons.sh "$build/root/usr/$libdir/zembra/node" "$build")

lintian --fail-on error "$deb"

echo "Debian package: $PWD/$deb"
echo "npm package:    $tarball"
