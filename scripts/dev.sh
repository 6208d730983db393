#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kelvaro, builds it, and runs the program,
# the tests or the benchmarks:
#   bash scripts/dev.sh run     install, build, open the program
#   bash scripts/dev.sh test    install, build, run every test
#   bash scripts/dev.sh bench   install, build, run the benchmarks
#   bash scripts/dev.sh fuzz    install, build, run only the fuzz targets
#   bash scripts/dev.sh package install, build, make and check the .deb
#   bash scripts/dev.sh windows install, cross-build the libraries and every
#                               program for Windows into build-windows, run the
#                               Windows tests under Wine
# Packages already present are not installed again; a build already there is
# only brought up to date. Tk needs an X display: test and bench start Xvfb
# themselves when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache clang libclang-rt-14-dev
  tcl8.6-dev tk8.6-dev libfribidi-dev libpango1.0-dev nlohmann-json3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-photo-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libheif-dev libde265-dev libexiv2-dev liblcms2-dev libturbojpeg0-dev xclip tkdnd
  libgtest-dev libbenchmark-dev libcurl4-openssl-dev libssl-dev libcli11-dev parallel
  xvfb xauth xdg-utils dbus-bin fonts-dejavu-core fonts-symbola
  fonts-noto-core fonts-hosny-amiri fonts-noto-color-emoji
  libsystemd-dev dbus-daemon python3-dbus python3-gi libx11-dev libxext-dev
  python3 python3-tk openssl
  desktop-file-utils appstream lintian
  g++-mingw-w64-x86-64-posix wine64
  # Cross-building the Windows libraries from Debian's sources.
  dpkg-dev meson nasm gperf
)
# Only the benchmarks need these: the programs they compare against (Pillow,
# ImageMagick, libvips, numpy, OpenCV, jpegoptim, exiftool) and the camera photos their photo set is cut from.
BENCH_PACKAGES=(python3-pil libraqm0 python3-numpy python3-opencv imagemagick libvips-tools jpegoptim
  libimage-exiftool-perl lomiri-wallpapers-20.04)
BUILD_DIR=${KELVARO_BUILD_DIR:-build}
# The sanitizer build serves both the second run of the suite and the fuzz
# targets: clang with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage hooks. clang instruments in about half the time GCC
# takes for the same sanitizers, and one build instead of two saves the rest.
SANITIZER_BUILD_DIR=$BUILD_DIR-sanitize
SANITIZER_OPTIONS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVARO_SANITIZE=ON -DKELVARO_FUZZ=ON
  -DKELVARO_WERROR=ON -DKELVARO_BENCH=OFF)
FUZZ_BUILD_DIR=$SANITIZER_BUILD_DIR
WINDOWS_BUILD_DIR=$BUILD_DIR-windows
FUZZ_SECONDS=${KELVARO_FUZZ_SECONDS:-60}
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
# The same package's Windows runtime (built with MSVC; its C API serves a
# program built with mingw-w64 as well), with the same headers.
ORT_WINDOWS_DIR=$ORT_DIR/windows
ORT_DLL_IN_NPM=package/bin/napi-v6/win32/x64/onnxruntime.dll
ORT_DLL_SHA256=508c362f5673483dd3a086379c392795b2e42d10d5e6f3f90ebd7ac21c97af67
ORT_DEB=libonnxruntime-dev=1.21.0+dfsg-1
ORT_DEB_SHA256=14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08
PROGRAM=kelvaro-collage
source scripts/debian_apt.sh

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
  # The runtime library, from the npm package, through npm's own configured
  # registry (npm keeps it in its own cache).
  command -v npm >/dev/null || install_packages npm
  local tarball
  tarball=$work/$(cd "$work" && npm pack --silent "$ORT_NPM" | tail -n1)
  check_hash sha512 "$tarball" "$ORT_NPM_SHA512"
  tar -xzf "$tarball" -C "$work" "$ORT_LIB_IN_NPM"
  check_hash sha256 "$work/$ORT_LIB_IN_NPM" "$ORT_LIB_SHA256"
  # The headers, from Debian 13 through an apt configuration of our own: the
  # system's sources and installed packages are left as they are. The
  # machine's own Debian archive (or its mirror), with trixie in place of the
  # installed release.
  private_apt "$work/apt" "deb [signed-by=KEYRING] ARCHIVE trixie main"
  apt_update
  (cd "$work" && apt-get "${APT_OPTS[@]}" download "$ORT_DEB")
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

install_onnxruntime_windows() {
  install_onnxruntime
  [ -f "$ORT_WINDOWS_DIR/complete" ] && return
  echo "Fetching ONNX Runtime for Windows into $ORT_WINDOWS_DIR"
  local work tarball
  work=$(mktemp -d)
  tarball=$work/$(cd "$work" && npm pack --silent "$ORT_NPM" | tail -n1)
  check_hash sha512 "$tarball" "$ORT_NPM_SHA512"
  tar -xzf "$tarball" -C "$work" "$ORT_DLL_IN_NPM"
  check_hash sha256 "$work/$ORT_DLL_IN_NPM" "$ORT_DLL_SHA256"
  rm -rf "$ORT_WINDOWS_DIR"
  mkdir -p "$ORT_WINDOWS_DIR/lib"
  cp "$work/$ORT_DLL_IN_NPM" "$ORT_WINDOWS_DIR/lib/"
  ln -s ../include "$ORT_WINDOWS_DIR/include"
  touch "$ORT_WINDOWS_DIR/complete"
  rm -rf "$work"
}

# configure <folder> [cmake options...]: configures the folder when it is new
# or was configured with other options.
configure() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/dev-options" 2>/dev/null)" != "$*" ]; then
    cmake -S . -B "$dir" "$@"
    echo "$*" >"$dir/dev-options"
  fi
}

# build <folder> [--target <target>] [cmake options...]: configures the
# folder when it is new or was configured with other options, then brings it
# (or only the target) up to date.
build() {
  local dir=$1
  shift
  local targets=()
  if [ "${1:-}" = --target ]; then
    targets=(--target "$2")
    shift 2
  fi
  install_onnxruntime
  configure "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONNXRUNTIME_ROOT="$ORT_DIR" "$@"
  cmake --build "$dir" "${targets[@]}"
}

# Fuzzes one target of tests/fuzz for FUZZ_SECONDS; fails with the tail of
# its log when it finds a fault.
fuzz_one() {
  local dir=$1 name log
  name=$(basename "$dir")
  mkdir -p "$FUZZ_BUILD_DIR/corpus/$name" "$FUZZ_BUILD_DIR/crashes"
  log=$FUZZ_BUILD_DIR/fuzz-$name.log
  # A picture within the pixel cap may take over libFuzzer's default 2 GB
  # once decoded under AddressSanitizer; 4 GB still catches a runaway size.
  if ! "$FUZZ_BUILD_DIR/bin/fuzz_$name" -max_total_time="$FUZZ_SECONDS" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$FUZZ_BUILD_DIR/crashes/$name-" -print_final_stats=1 \
    "$FUZZ_BUILD_DIR/corpus/$name" "$dir" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$name found a fault; the input is in $FUZZ_BUILD_DIR/crashes/." >&2
    echo "Fix it, and add the input to $dir so it stays a regression test." >&2
    return 1
  fi
  echo "fuzz_$name: $(grep -E "^stat::number_of_executed_units" "$log" | awk '{print $2}') runs"
}

# Runs every fuzz target of tests/fuzz for FUZZ_SECONDS under AddressSanitizer
# and UndefinedBehaviorSanitizer, from the sanitizer build, as many at once as
# there are cores. New inputs worth keeping collect in the
# build folder; a crash fails the command and leaves its input beside them.
fuzz() {
  build "$FUZZ_BUILD_DIR" --target kelvaro_fuzzers "${SANITIZER_OPTIONS[@]}"
  local dirs=(tests/fuzz/*/) running=0 failed=0 dir
  echo "Fuzzing ${#dirs[@]} targets for ${FUZZ_SECONDS}s each, $(nproc) at a time"
  for dir in "${dirs[@]}"; do
    if [ "$running" -ge "$(nproc)" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    fuzz_one "$dir" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# How the sanitizer build's tests run: the first fault ends the test with a
# report, undefined behaviour counts as a fault, and leaks are reported at
# exit except third-party ones listed in tests/sanitizers/lsan.supp.
sanitizer_env() {
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
  # OpenCV's fastMalloc, under every pixel buffer and every file read for
  # decoding, otherwise pads each block for alignment itself, so a read just
  # past the end stays inside the block and AddressSanitizer cannot see it.
  # With memalign each buffer is exactly its size.
  export OPENCV_ENABLE_MEMALIGN=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
}

# Every program for Windows: the libraries cross-built into their cached
# prefix first (scripts/windows-deps.sh; only what changed is built again).
windows_build() {
  bash scripts/windows-deps.sh
  install_onnxruntime_windows
  configure "$WINDOWS_BUILD_DIR" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_WINDOWS_PREFIX="$(bash scripts/windows-deps.sh --prefix)" \
    -DONNXRUNTIME_ROOT="$ORT_WINDOWS_DIR" -DKELVARO_WERROR=ON
  cmake --build "$WINDOWS_BUILD_DIR"
}

# windows_tests <build folder>: its tests, run under Wine in a Wine prefix of
# the build folder's own (made once). Wine needs no display for them; with
# one (the test command has Xvfb) the window cases run too instead of being
# skipped.
windows_tests() {
  local dir=$1
  (
    WINEPREFIX=$(cd "$dir" && pwd)/wine
    # What the tests move to the Recycle Bin, Wine moves to this trash.
    export WINEPREFIX XDG_DATA_HOME=$WINEPREFIX-data WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs .NET or the HTML engine, and Wine
    # would otherwise offer to download them.
    # No menu entries written into the home folder either.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init
      # Wine has no Segoe UI, the programs' font, nor Windows' dialog fonts:
      # one font with Arabic and Latin letters in both weights stands in.
      # (With a font that lacks Arabic, Tk draws the Arabic runs of a line as
      # separate pieces placed left to right, and the words come out reversed.)
      local font
      for font in "Segoe UI" "Segoe UI Semibold" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
        /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
          /d "DejaVu Sans" /f >/dev/null
      done
      /usr/lib/wine/wineserver -w
    fi
    ctest --test-dir "$dir" --output-on-failure --no-tests=error
    # Wine's server outlives the tests for a while, holding the display's
    # clipboard: the tests after these must not meet it.
    /usr/lib/wine/wineserver -w
  )
}

XVFB_PID=""
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  # -noreset: the server goes on between programs, as a desktop session's
  # does. Without it, every program that leaves it with no other client makes
  # it start over (about 50 ms of work), and the next program's start, which
  # the window benchmark times, waits for that.
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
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
    build "$BUILD_DIR"
    exec "$BUILD_DIR/bin/$PROGRAM"
    ;;
  test)
    install_packages
    # Any compiler warning fails the test command, and so CI.
    build "$BUILD_DIR" -DKELVARO_WERROR=ON
    ensure_display
    # The suite mostly waits on windows and timers, so the two other builds
    # compile meanwhile: every program for Windows (its libraries from their
    # cached prefix), and the whole suite again under AddressSanitizer and
    # UndefinedBehaviorSanitizer, built by clang in a folder of its own.
    others_log=$BUILD_DIR/other-builds.log
    (windows_build && build "$SANITIZER_BUILD_DIR" "${SANITIZER_OPTIONS[@]}") >"$others_log" 2>&1 &
    others=$!
    # A run that finds no test is a failure.
    if ! ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)"; then
      kill "$others" 2>/dev/null || true
      exit 1
    fi
    if ! wait "$others"; then
      tail -n 80 "$others_log" >&2
      exit 1
    fi
    # The Windows tests under Wine.
    windows_tests "$WINDOWS_BUILD_DIR"
    # Under the sanitizers a read past a buffer's end or undefined behaviour
    # ends the test that meets it, and the command fails.
    sanitizer_env
    ctest --test-dir "$SANITIZER_BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)"
    # Our own parsers of outside bytes, fuzzed for a bounded time each.
    fuzz
    ;;
  fuzz)
    install_packages
    fuzz
    ;;
  windows)
    install_packages
    ensure_display
    windows_build
    windows_tests "$WINDOWS_BUILD_DIR"
    ;;
  package)
    install_packages
    build "$BUILD_DIR"
    rm -f "$BUILD_DIR"/kelvaro_*.deb
    (cd "$BUILD_DIR" && cpack -G DEB)
    bash scripts/check_package.sh "$BUILD_DIR"/kelvaro_*.deb
    ;;
  bench)
    install_packages "${BENCH_PACKAGES[@]}"
    build "$BUILD_DIR"
    # The photo set is made once and kept in the build folder.
    export KELVARO_BENCH_PHOTOS=${KELVARO_BENCH_PHOTOS:-$(cd "$BUILD_DIR" && pwd)/bench-photos}
    /usr/bin/python3 bench/make_photos.py "$KELVARO_BENCH_PHOTOS"
    ensure_display
    for b in "$BUILD_DIR"/bin/bench_*; do "$b"; done
    ;;
  *)
    echo "usage: bash scripts/dev.sh run|test|bench|fuzz|package|windows" >&2
    exit 2
    ;;
esac
