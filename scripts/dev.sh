#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kelvaro, builds it, and runs the program,
# the tests or the benchmarks:
#   bash scripts/dev.sh run     install, build, open the program
#   bash scripts/dev.sh test    install, build, run every test
#   bash scripts/dev.sh bench   install, build, run the benchmarks
# Packages already present are not installed again; a build already there is
# only brought up to date. Tk needs an X display: test and bench start Xvfb
# themselves when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  tcl8.6-dev tk8.6-dev libfribidi-dev nlohmann-json3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-photo-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libheif-dev libexiv2-dev xclip
  libgtest-dev libbenchmark-dev libcurl4-openssl-dev
  xvfb xauth xdg-utils dbus-bin fonts-dejavu-core
  python3 python3-tk
)
# Only the benchmarks need these: the programs they compare against (Pillow,
# ImageMagick, libvips) and the camera photos their photo set is cut from.
BENCH_PACKAGES=(python3-pil imagemagick libvips-tools lomiri-wallpapers-20.04)
BUILD_DIR=${KELVARO_BUILD_DIR:-build}
PROGRAM=kelvaro-collage

# Installs PACKAGES and any further names given that are not installed yet.
install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR"
}

XVFB_PID=""
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  exit 1
}

case "${1:-}" in
  run)
    install_packages
    build
    exec "$BUILD_DIR/bin/$PROGRAM"
    ;;
  test)
    install_packages
    build
    ensure_display
    # A run that finds no test is a failure.
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)"
    ;;
  bench)
    install_packages "${BENCH_PACKAGES[@]}"
    build
    # The photo set is made once and kept in the build folder.
    export KELVARO_BENCH_PHOTOS=${KELVARO_BENCH_PHOTOS:-$(cd "$BUILD_DIR" && pwd)/bench-photos}
    /usr/bin/python3 bench/make_photos.py "$KELVARO_BENCH_PHOTOS"
    ensure_display
    for b in "$BUILD_DIR"/bin/bench_*; do "$b"; done
    ;;
  *)
    echo "usage: bash scripts/dev.sh run|test|bench" >&2
    exit 2
    ;;
esac
