#!/usr/bin/env bash
# Installs whatever Debian packages the build, the tests and the tools need.
# Every tool a suite names in quillon_suite_needs (cmake/SuiteNeeds.cmake) is
# here: Xvfb (xvfb), xdotool, sox, parec (pulseaudio-utils), xmessage
# (x11-utils), openbox, at-spi-bus-launcher (at-spi2-core), dbus-launch
# (dbus-x11), man (man-db); the X11 headers (libx11-dev) build xfront and
# xwmping, espeak-ng and sox the practice recordings.
# Quick and quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  cmake g++ pkgconf clang make ccache
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  libortp-dev libbcg729-dev portaudio19-dev libsndfile1-dev libasound2-dev
  qt6-base-dev libgl-dev
  libasound2-plugins alsa-utils pulseaudio pulseaudio-utils sox
  espeak-ng libespeak-ng-dev
  xvfb xauth xdotool x11-utils openbox imagemagick libreadline-dev libclang-rt-14-dev libx11-dev
  at-spi2-core dbus-x11 python3-pyatspi
  tshark python3 man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # tshark's package asks whether ordinary users may capture: no (root captures).
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
