#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and demonstrates with,
# when any of them is missing. Safe to run again: it does nothing then.
#   scripts/setup.sh [--build | --tests | --packaging]
# --build: only what building needs; --tests: only what the tests need beyond
# it; --packaging: everything and what making and proving the packages needs
# (scripts/package.sh, scripts/test-package.sh).
set -euo pipefail

# What building needs, then what only the tests and the demonstration need
# (servers, desktops, judges), so that the second set can be installed while
# the build runs (scripts/test.sh).
build_packages=(
  cmake g++ make pkg-config binutils ninja-build clang libclang-rt-14-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libpulse-dev nlohmann-json3-dev libasio-dev libicu-dev libgtest-dev
  libx11-dev libxtst-dev libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-randr0-dev
  libatspi2.0-dev libglib2.0-dev libglib2.0-bin libgtk-3-dev plasma-wayland-protocols
  libssl-dev libcbor-dev libtss2-dev nodejs
)
test_packages=(
  pulseaudio pulseaudio-utils ffmpeg procps util-linux
  pipewire pipewire-bin pipewire-pulse wireplumber
  xvfb xinput xdotool x11-utils at-spi2-core dbus
  xdg-desktop-portal
  kwin-wayland xdg-desktop-portal-kde libkf5globalaccel-bin qtwayland5
  python3-pyqt5 openbox
  libtss2-tcti-swtpm0 swtpm swtpm-tools python3-dbusmock
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)
case "${1:-}" in
  --build) packages=("${build_packages[@]}") ;;
  --tests) packages=("${test_packages[@]}") ;;
  *) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
esac
if [ "${1:-}" = "--packaging" ]; then
  packages+=(dpkg-dev file lintian debootstrap)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
