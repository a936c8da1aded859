#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the program need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # libraries
  qtbase5-dev libqwt-qt5-dev libqt5svg5-dev libqt5opengl5-dev libogre-1.12-dev libgl-dev
  libeigen3-dev libnanoflann-dev libqhull-dev liblemon-dev libtinyxml2-dev libzstd-dev
  libexif-dev libtiff-dev libmagick++-dev imagemagick libopenmesh-dev libturbojpeg0-dev
  libjpeg62-turbo-dev libpng-dev liblcms2-dev libraw-dev libspnav-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  poppler-utils
  locales
  # benchmarks only: the anchor of the keypoint benchmark (SIFT)
  libopencv-dev
  # benchmarks only: the anchor of the Multi-ICP benchmark (bench/multiway_registration.py)
  python3-open3d
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
