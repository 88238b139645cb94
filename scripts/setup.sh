#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test. Idempotent: only what is
# missing is installed, so running it before every build costs a second.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libglib2.0-dev libgtk-4-dev libwebkitgtk-6.0-dev
  libboost-json1.81-dev libpugixml-dev libsqlite3-dev libicu-dev libcurl4-openssl-dev libsoup-3.0-dev libfmt-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 iproute2 attr python3 bubblewrap shared-mime-info
  desktop-file-utils appstream dpkg-dev xdg-utils libxtst6 locales
  libssl-dev python3-gi python3-cryptography curl
  xclip xdotool feedbackd gsettings-desktop-schemas libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
