#!/usr/bin/env bash
# Proves the shipped artefacts on a clean Debian 12 system, with nothing
# from the tree in it:
#   1. makes them (scripts/package.sh), unless both are given;
#   2. makes a minimal Debian 12 root in a scratch folder (debootstrap
#      --variant=minbase, from Debian's mirror, with the stable updates and
#      security archives a Debian 12 system has);
#   3. installs the Debian package there with apt-get, which must pull every
#      dependency from Debian's archive, and checks and runs the installed
#      programs in it (scripts/check-installed.sh, through chroot; the sound
#      server for the check runs outside, its socket inside the root);
#   4. installs the npm package into an empty project here, loads both addons
#      through its entry file, and finds its program paths installed in the
#      root (scripts/check-npm-package.sh).
# Removes the root afterwards. Needs root (debootstrap, chroot) and Debian's
# mirror.
#
#   test-package.sh [DEB TARBALL]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "test-package: needs root (debootstrap, chroot)" >&2; exit 2; }
mirror=http://deb.debian.org/debian

times=()
took() { times+=("$(printf '%-30s %4d s' "$1" $((SECONDS - $2)))"); }

start=$SECONDS
if (($# == 2)); then
  deb=$(realpath "$1")
  tarball=$(realpath "$2")
  bash scripts/setup.sh --packaging
else
  made=$(bash scripts/package.sh)
  echo "$made"
  deb=$(sed -n 's/^Debian package: *//p' <<< "$made")
  tarball=$(sed -n 's/^npm package: *//p' <<< "$made")
  took "making the packages" $start
fi

root=$(mktemp -d /tmp/zem-root-XXXXXX)
chmod 755 "$root"  # apt's download user must reach the archives' folders
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc"; fi
  rm -rf --one-file-system "$root" "$root.log"
}
trap cleanup EXIT

start=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log" >&2; echo "test-package: debootstrap failed" >&2; exit 1; }
cat > "$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
mount -t proc proc "$root/proc"  # the programs find their modules through /proc/self/exe
took "clean Debian 12 root" $start

start=$SECONDS
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
cp "$deb" "$root/tmp/"
apt=(apt-get -qq -o Dpkg::Use-Pty=0)
in_root "${apt[@]}" update
before=$(in_root dpkg-query -W -f='${Package}\n' | sort)
in_root "${apt[@]}" install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$root.log" 2>&1 ||
  { cat "$root.log" >&2; echo "test-package: apt-get install failed" >&2; exit 1; }
added=$(comm -13 <(echo "$before") <(in_root dpkg-query -W -f='${Package}\n' | sort) | wc -l)
echo "apt-get install: zembra-native and $((added - 1)) packages it depends on, from Debian's archive"
took "installing the Debian package" $start

start=$SECONDS
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
bash scripts/check-installed.sh --root "$root" /usr "$libdir" "$PWD/build-package" "$PWD/"
bash scripts/check-npm-package.sh --root "$root" "$tarball"
took "checks in the root and npm" $start

echo "== time taken"
printf '%s\n' "${times[@]}"
