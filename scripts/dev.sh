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
  libgtest-dev libbenchmark-dev libcurl4-openssl-dev libssl-dev
  xvfb xauth xdg-utils dbus-bin fonts-dejavu-core fonts-symbola
  python3 python3-tk
)
# Only the benchmarks need these: the programs they compare against (Pillow,
# ImageMagick, libvips, numpy, jpegoptim) and the camera photos their photo set is cut from.
BENCH_PACKAGES=(python3-pil python3-numpy imagemagick libvips-tools jpegoptim lomiri-wallpapers-20.04)
BUILD_DIR=${KELVARO_BUILD_DIR:-build}
# Debian 12 has no ONNX Runtime. The runtime library comes from the npm
# package onnxruntime-node, the C/C++ headers from Debian 13's
# libonnxruntime-dev (the 1.21 headers speak API version 21, which the 1.30
# runtime serves). Both are checked against the hashes below and kept
# outside the source tree, once per machine.
DEPS_DIR=${KELVARO_DEPS_DIR:-$HOME/.cache/kelvaro}
ORT_DIR=$DEPS_DIR/onnxruntime-1.30.0
ORT_NPM=onnxruntime-node@1.30.0
ORT_NPM_SHA512=b7086cd42d82fc1164cf5c9ce4e634288536194aba0d444eee10f86f1e50d90cb79c0309c115d6f31537355733136f5503d96894b3987a9a03f1f8d318e7c8ab
ORT_LIB_IN_NPM=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
ORT_LIB_SHA256=ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23
ORT_DEB=libonnxruntime-dev=1.21.0+dfsg-1
ORT_DEB_SHA256=14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08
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

# sha256 or sha512 of a file must be the given hex digest.
check_hash() {
  local kind=$1 file=$2 want=$3 got
  got=$("${kind}sum" "$file" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "$file: $kind $got, expected $want" >&2
    exit 1
  fi
}

install_onnxruntime() {
  [ -f "$ORT_DIR/complete" ] && return
  echo "Fetching ONNX Runtime into $ORT_DIR"
  local work
  work=$(mktemp -d)
  # The runtime library, from the npm package (npm keeps it in its own cache).
  local tarball
  if command -v npm >/dev/null; then
    tarball=$work/$(cd "$work" && npm pack --silent "$ORT_NPM" | tail -n1)
  else
    install_packages curl ca-certificates
    tarball=$work/onnxruntime-node.tgz
    curl -fsSL -o "$tarball" "https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-1.30.0.tgz"
  fi
  check_hash sha512 "$tarball" "$ORT_NPM_SHA512"
  tar -xzf "$tarball" -C "$work" "$ORT_LIB_IN_NPM"
  check_hash sha256 "$work/$ORT_LIB_IN_NPM" "$ORT_LIB_SHA256"
  # The headers, from Debian 13 through an apt configuration of our own: the
  # system's sources and installed packages are left as they are.
  local apt=$work/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/prefs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    >"$apt/sources.list"
  local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/parts"
    -o "Dir::Etc::preferencesparts=$apt/prefs" -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache" -o "Dir::State::status=/dev/null" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq)
  apt-get "${opts[@]}" update
  (cd "$work" && apt-get "${opts[@]}" download "$ORT_DEB")
  local deb
  deb=$(echo "$work"/libonnxruntime-dev_*.deb)
  check_hash sha256 "$deb" "$ORT_DEB_SHA256"
  dpkg-deb -x "$deb" "$work/deb"

  rm -rf "$ORT_DIR"
  mkdir -p "$ORT_DIR/lib" "$ORT_DIR/include"
  cp "$work/$ORT_LIB_IN_NPM" "$ORT_DIR/lib/"
  cp -r "$work/deb/usr/include/onnxruntime" "$ORT_DIR/include/"
  touch "$ORT_DIR/complete"
  rm -rf "$work"
}

build() {
  install_onnxruntime
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONNXRUNTIME_ROOT="$ORT_DIR"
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
