#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs need, from Debian's own
# source packages, with mingw-w64, into one prefix:
#   bash scripts/windows-deps.sh            build what is missing or changed
#   bash scripts/windows-deps.sh --prefix   print the prefix's folder
#   bash scripts/windows-deps.sh --list     print each library and its state
# The prefix lives in $KELVARO_DEPS_DIR/windows (default ~/.cache/kelvaro).
# Each library is keyed on its recipe below, the version of its Debian source,
# the compiler, the cross files and the keys of the libraries it is built on:
# a library whose key is unchanged is not built again, and changing one recipe
# rebuilds that library and those built on it, not the whole prefix. Sources
# are fetched once (apt-get source, from the machine's own Debian archive) and
# kept in the cache folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/debian_apt.sh

DEPS_DIR=${KELVARO_DEPS_DIR:-$HOME/.cache/kelvaro}
WIN=$DEPS_DIR/windows
PREFIX=$WIN/prefix
KEYS=$PREFIX/.keys
HOST=x86_64-w64-mingw32
JOBS=${KELVARO_DEPS_JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
MESON_CROSS=$ROOT/cmake/mingw-w64-x86_64.meson
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix
# No debug information in the libraries: they are ours to ship, not to debug.
export CFLAGS="-O2" CXXFLAGS="-O2" LDFLAGS="-s"
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig
unset PKG_CONFIG_PATH

# The libraries in the order they are built: name, Debian source package,
# the libraries it is built on.
LIBRARIES=(
  "zlib zlib"
  "jpeg libjpeg-turbo"
  "png libpng1.6 zlib"
  "webp libwebp"
  "tiff tiff zlib jpeg"
  "lcms2 lcms2"
  "expat expat"
  "exiv2 exiv2 zlib expat"
  "de265 libde265"
  "heif libheif de265"
  "fribidi fribidi"
  "freetype freetype zlib png"
  "harfbuzz harfbuzz freetype"
  "fontconfig fontconfig freetype expat"
  "pixman pixman"
  "ffi libffi"
  "pcre2 pcre2"
  "intl gettext"
  "glib glib2.0 zlib ffi pcre2 intl"
  "cairo cairo zlib png freetype fontconfig pixman"
  "pango pango1.0 glib harfbuzz fribidi cairo fontconfig freetype"
  "opencv opencv zlib jpeg png"
  "curl curl zlib"
  "tcl tcl8.6 zlib"
  "tk tk8.6 tcl"
)

# --- how each kind of build system is driven ---------------------------------

# cmake_build [options]: configures $S into $B for Windows, builds, installs.
cmake_build() {
  cmake -S "$S" -B "$B" -G Ninja --toolchain "$TOOLCHAIN" -DKELVARO_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
  cmake --build "$B" -j "$JOBS"
  cmake --install "$B"
}

# meson_build [options]: the same with meson, through the project's cross file
# and one that points pkg-config at the prefix.
meson_build() {
  mkdir -p "$B"
  cat >"$B/prefix.meson" <<EOF
[properties]
pkg_config_libdir = ['$PREFIX/lib/pkgconfig', '$PREFIX/share/pkgconfig']
EOF
  meson setup "$B" "$S" --cross-file "$MESON_CROSS" --cross-file "$B/prefix.meson" \
    --prefix "$PREFIX" --libdir lib --buildtype release --default-library shared \
    --wrap-mode nodownload -Dc_args="-I$PREFIX/include" -Dc_link_args="-L$PREFIX/lib" \
    -Dcpp_args="-I$PREFIX/include" -Dcpp_link_args="-L$PREFIX/lib" "$@"
  ninja -C "$B" -j "$JOBS"
  meson install -C "$B" --no-rebuild --quiet
}

# configure_only <folder of configure> [options]: configures an autotools
# package in $B; configure_build also builds and installs it.
configure_only() {
  local dir=$1
  shift
  mkdir -p "$B"
  (cd "$B" && CPPFLAGS="-I$PREFIX/include" LDFLAGS="$LDFLAGS -L$PREFIX/lib" \
    "$dir/configure" --host="$HOST" --build="$(gcc -dumpmachine)" --prefix="$PREFIX" \
    --enable-shared --disable-static "$@")
}
configure_build() {
  configure_only "$@"
  make -C "$B" -j "$JOBS"
  make -C "$B" install
}

# keep_generated_files: an autotools package whose Debian patches changed its
# inputs keeps the generated configure and makefiles as shipped, rather than
# making them again (which needs the package's own automake).
keep_generated_files() {
  find "$S" \( -name aclocal.m4 -o -name configure -o -name Makefile.in -o -name config.h.in \) \
    -exec touch {} +
}

# --- the recipes: $S is the unpacked source, $B an empty build folder -------

recipe_zlib() {
  # Debian's source drops win32/, whose version resource the build compiles
  # in: a plain one of our own serves.
  mkdir -p "$S/win32"
  printf '1 VERSIONINFO\nFILEVERSION 1,2,13,0\nBEGIN\nEND\n' >"$S/win32/zlib1.rc"
  cmake_build -DINSTALL_PKGCONFIG_DIR="$PREFIX/lib/pkgconfig"
  # Its build names the import library libzlib; autotools and meson projects
  # link "-lz", as its pkg-config file says. The static copy is not used.
  cp "$PREFIX/lib/libzlib.dll.a" "$PREFIX/lib/libz.dll.a"
  rm -f "$PREFIX/lib/libzlibstatic.a"
}

recipe_jpeg() {
  cmake_build -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON
}

recipe_png() {
  cmake_build -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF
}

recipe_webp() {
  cmake_build -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=ON
}

recipe_tiff() {
  cmake_build -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dzlib=ON -Djpeg=ON -Dwebp=OFF -Dlzma=OFF -Dzstd=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF \
    -Dold-jpeg=ON -Dcxx=OFF
}

recipe_lcms2() {
  configure_build "$S" --without-jpeg --without-tiff --without-zlib
}

recipe_expat() {
  local S=$S/expat  # the library's own folder in the source
  # Debian's security patches test "XML_DTD == 1", as its autotools build
  # defines it; the CMake build defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$S/expat_config.h.cmake"
  cmake_build -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=ON
}

recipe_exiv2() {
  # Wide file names: exiv2 otherwise opens files through the ANSI code page.
  cmake_build -DEXIV2_ENABLE_WIN_UNICODE=ON -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=ON \
    -DEXIV2_ENABLE_BMFF=ON -DEXIV2_ENABLE_NLS=OFF -DEXIV2_ENABLE_CURL=OFF \
    -DEXIV2_ENABLE_WEBREADY=OFF -DEXIV2_ENABLE_VIDEO=OFF -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF \
    -DEXIV2_ENABLE_PRINTUCS2=OFF -DEXIV2_ENABLE_LENSDATA=ON -DEXIV2_ENABLE_DYNAMIC_RUNTIME=ON \
    -DEXIV2_TEAM_WARNINGS_AS_ERRORS=OFF
}

recipe_de265() {
  cmake_build -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
}

recipe_heif() {
  cmake_build -DWITH_LIBDE265=ON -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF \
    -DWITH_DAV1D=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF -DWITH_JPEG_DECODER=OFF \
    -DWITH_JPEG_ENCODER=OFF -DWITH_KVAZAAR=OFF -DWITH_FFMPEG_DECODER=OFF -DWITH_EXAMPLES=OFF \
    -DWITH_GDK_PIXBUF=OFF -DBUILD_TESTING=OFF -DENABLE_PLUGIN_LOADING=OFF
}

recipe_fribidi() {
  meson_build -Ddocs=false
}

recipe_freetype() {
  cmake_build -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON
}

recipe_harfbuzz() {
  meson_build -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
    -Dicu=disabled -Dgraphite=disabled -Dchafa=disabled -Dgdi=disabled -Ddirectwrite=disabled \
    -Dtests=disabled -Ddocs=disabled -Dintrospection=disabled -Dbenchmark=disabled
}

recipe_fontconfig() {
  meson_build -Ddoc=disabled -Dtests=disabled -Dtools=disabled -Dcache-build=disabled -Dnls=disabled
}

recipe_pixman() {
  meson_build -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}

recipe_ffi() {
  configure_build "$S" --disable-docs --disable-multi-os-directory
}

recipe_pcre2() {
  cmake_build -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF \
    -DBUILD_STATIC_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF
}

recipe_intl() {
  # Debian's patches change autotools inputs (library links, libtextstyle,
  # Java) that the runtime's libintl does not use.
  keep_generated_files
  # Only the runtime's libintl, which GLib needs; none of gettext's programs.
  configure_only "$S/gettext-runtime" --disable-java --disable-csharp --disable-libasprintf \
    --disable-openmp --disable-curses --without-emacs --without-git --disable-c++ \
    --enable-threads=windows
  make -C "$B/intl" -j "$JOBS"
  make -C "$B/intl" install
}

recipe_glib() {
  meson_build -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dlibmount=disabled \
    -Dselinux=disabled -Dxattr=false -Dman=false -Dgtk_doc=false -Ddtrace=false \
    -Dsystemtap=false -Dsysprof=disabled -Dglib_debug=disabled -Dlibelf=disabled
}

recipe_cairo() {
  # Debian's patches touch its build files for Linux's own needs.
  keep_generated_files
  # Fortification would need the toolchain's libssp beside every program.
  CFLAGS="$CFLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0" configure_build "$S" \
    --enable-win32 --enable-win32-font --enable-ft --enable-fc --enable-png \
    --disable-xlib --disable-xcb --disable-xlib-xrender --disable-quartz --disable-gl \
    --disable-script --disable-ps --disable-pdf --disable-svg --disable-trace \
    --disable-interpreter --disable-gobject --disable-full-testing --disable-gtk-doc \
    --disable-valgrind --disable-symbol-lookup
}

recipe_pango() {
  # The library alone: its utilities, examples, tests and tools are not ours.
  sed -i "/^subdir('\(utils\|examples\|tests\|tools\)')\$/d" "$S/meson.build"
  meson_build -Dintrospection=disabled -Dgtk_doc=false -Dinstall-tests=false -Dxft=disabled \
    -Dfontconfig=enabled -Dfreetype=enabled \
    -Dcairo=enabled -Dlibthai=disabled -Dsysprof=disabled
}

recipe_opencv() {
  # The modules the programs use, on the prefix's codecs; Debian's source has
  # the bundled third-party libraries removed.
  cmake_build -DBUILD_LIST=core,imgproc,imgcodecs,photo -DBUILD_opencv_apps=OFF \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF \
    -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF \
    -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF \
    -DWITH_JPEG=ON -DWITH_PNG=ON -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF \
    -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
    -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_OPENCL=OFF -DWITH_IPP=OFF \
    -DWITH_ITT=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF \
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_OPENMP=OFF \
    -DWITH_QUIRC=OFF -DWITH_VTK=OFF -DWITH_GTK=OFF -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF \
    -DWITH_VA=OFF -DWITH_OBSENSOR=OFF -DWITH_1394=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF \
    -DWITH_IMGCODEC_GIF=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_CREATE_DISTRIB=OFF \
    -DOPENCV_ENABLE_ALLOCATOR_STATS=OFF -DCV_TRACE=OFF -DENABLE_PRECOMPILED_HEADERS=OFF \
    -DOPENCV_BIN_INSTALL_PATH=bin -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 \
    -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_3P_LIB_INSTALL_PATH=lib \
    -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4
}

recipe_curl() {
  # Windows' own TLS (Schannel) and its own certificate store: no certificate
  # file to ship, and the user's proxies and trust settings apply.
  cmake_build -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF
}

recipe_tcl() {
  configure_only "$S/win" --enable-64bit --enable-threads
  # Tcl's source carries a prebuilt zlib1.dll and links it; link ours instead,
  # the one every other library loads.
  sed -i -e "s|\${ZLIB_DIR_NATIVE}/win64/libz.dll.a|$PREFIX/lib/libz.dll.a|" \
    -e "s|^ZLIB_DLL_FILE\([[:space:]]*\)=.*|ZLIB_DLL_FILE =|" "$B/Makefile"
  make -C "$B" -j "$JOBS"
  make -C "$B" install
  pkg_config_file tcl8.6 8.6 "-ltcl86"
}

recipe_tk() {
  configure_build "$S/win" --enable-64bit --enable-threads --with-tcl="$WIN/build/tcl"
  pkg_config_file tk8.6 8.6 "-ltk86"
}

# pkg_config_file <name> <version> <libraries>: a pkg-config file for a
# library whose own build on Windows writes none.
pkg_config_file() {
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: $1
Description: $1, cross-built for Windows
Version: $2
Libs: -L\${libdir} $3
Cflags: -I\${includedir}
EOF
}

# --- fetching, keying, building ----------------------------------------------

compiler_version() { "$CC" --version | head -n1; }

# The .dsc of a source package in the cache, fetched the first time.
source_dsc() {
  local package=$1 dsc
  dsc=$(ls "$WIN/sources/${package}_"*.dsc 2>/dev/null | sort -V | tail -n1 || true)
  if [ -z "$dsc" ]; then
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    private_apt "$WIN/apt" "deb-src [signed-by=KEYRING] ARCHIVE $codename main"
    apt_update
    mkdir -p "$WIN/sources"
    # A part that cannot be had is dealt with when unpacking.
    (cd "$WIN/sources" && apt-get "${APT_OPTS[@]}" source --download-only "$package" >&2) || true
    dsc=$(ls "$WIN/sources/${package}_"*.dsc | sort -V | tail -n1)
  fi
  echo "$dsc"
}

# unpack <dsc> <folder>: the source with Debian's patches applied. Where the
# archive had the upstream tarball but not Debian's own part (it happens with
# a mirror), the upstream tarball alone, and a note saying so.
unpack() {
  local dsc=$1 dir=$2 file missing=""
  for file in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
    [ -f "$(dirname "$dsc")/$file" ] || missing+=" $file"
  done
  if [ -z "$missing" ]; then
    dpkg-source --no-check -x "$dsc" "$dir"
  elif [[ "$missing" =~ ^\ [^\ ]*(\.diff\.gz|\.debian\.tar\.[a-z]+)$ ]]; then
    echo "Note: Debian's part of $(basename "$dsc" .dsc) could not be fetched; building the upstream source alone" >&2
    mkdir -p "$dir"
    tar -xf "$(ls "${dsc%%_*}_"*.orig.tar.* | head -n1)" -C "$dir" --strip-components=1
  else
    echo "$(basename "$dsc"): missing$missing" >&2
    return 1
  fi
}

declare -A KEY
# A recipe, the build-system helpers it calls (directly or through another)
# and the cross file each of those reads.
recipe_text() {
  local text helper
  text=$(declare -f "recipe_$1")
  for helper in cmake_build meson_build configure_build configure_only pkg_config_file keep_generated_files; do
    if grep -qw "$helper" <<<"$text"; then text+=$'\n'$(declare -f "$helper"); fi
  done
  if grep -qw cmake_build <<<"$text"; then text+=$'\n'$(cat "$TOOLCHAIN"); fi
  if grep -qw meson_build <<<"$text"; then text+=$'\n'$(cat "$MESON_CROSS"); fi
  echo "$text"
}

# The key of a library: what its build depends on.
library_key() {
  local name=$1 package=$2
  shift 2
  local dep
  {
    recipe_text "$name"
    basename "$(source_dsc "$package")"
    compiler_version
    echo "$CFLAGS $CXXFLAGS $LDFLAGS"
    for dep in "$@"; do echo "$dep ${KEY[$dep]}"; done
  } | sha256sum | cut -d' ' -f1
}

build_library() {
  local name=$1 package=$2
  shift 2
  local key
  key=$(library_key "$name" "$package" "$@")
  KEY[$name]=$key
  [ "$(cat "$KEYS/$name" 2>/dev/null)" = "$key" ] && return
  local dsc log started
  dsc=$(source_dsc "$package")
  echo "Windows libraries: building $name from $(basename "$dsc" .dsc)"
  S=$WIN/src/$name
  B=$WIN/build/$name
  rm -rf "$S" "$B" "$KEYS/$name"
  mkdir -p "$WIN/src" "$WIN/build" "$WIN/logs" "$KEYS"
  log=$WIN/logs/$name.log
  started=$SECONDS
  # Not in a condition: there, bash would ignore a failing step of the recipe.
  local status=0
  set +e
  (
    set -e
    unpack "$dsc" "$S"
    "recipe_$name"
  ) >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "Building the Windows library $name failed; its log is $log" >&2
    exit 1
  fi
  echo "$key" >"$KEYS/$name"
  echo "Windows libraries: $name built in $((SECONDS - started)) s"
  # Tcl's source and build folders are kept for Tk, which is built against
  # them; no other is needed again.
  [ "$name" = tcl ] || rm -rf "$S" "$B"
}

main() {
  case "${1:-}" in
    --prefix)
      echo "$PREFIX"
      ;;
    --list)
      for entry in "${LIBRARIES[@]}"; do
        read -r -a fields <<<"$entry"
        KEY[${fields[0]}]=$(library_key "${fields[@]}")
        state=missing
        [ "$(cat "$KEYS/${fields[0]}" 2>/dev/null)" = "${KEY[${fields[0]}]}" ] && state=built
        echo "${fields[0]} ${fields[1]} $state"
      done
      ;;
    "")
      for entry in "${LIBRARIES[@]}"; do
        read -r -a fields <<<"$entry"
        build_library "${fields[@]}"
      done
      ;;
    *)
      echo "usage: bash scripts/windows-deps.sh [--prefix|--list]" >&2
      exit 2
      ;;
  esac
}

# The whole file is read before anything is built, so editing it during a
# build does not change the run.
main "$@"; exit
