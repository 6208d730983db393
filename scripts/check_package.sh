#!/usr/bin/env bash
# Checks a built kelvaro .deb: what it holds (the programs, the packaged
# files, ONNX Runtime in its private folder, the desktop files; no test or
# benchmark program), Depends worked out from the shared libraries, lintian
# without errors, and the programs run from the unpacked tree.
#   bash scripts/check_package.sh build/kelvaro_1.1_amd64.deb
set -euo pipefail
deb=$1
fail=0
problem() { echo "package: $*" >&2; fail=1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/kelvaro /usr/bin/kelvaro-collage /usr/lib/kelvaro/libonnxruntime.so.1 \
  /usr/share/kelvaro/links.json /usr/share/kelvaro/app.png /usr/share/kelvaro/brand/logo_34.png \
  /usr/share/applications/kelvaro-collage.desktop /usr/share/metainfo/example.kelvaro.tools.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/kelvaro.png /usr/share/man/man1/kelvaro.1.gz \
  /usr/share/doc/kelvaro/copyright /usr/share/doc/kelvaro/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || problem "missing $f"
done
if grep -E '/(kelvaro_tests|kelvaro-example|bench_[^/]*|fuzz_[^/]*|desktop_files)$' <<<"$contents"; then
  problem "test, benchmark or build-time programs inside"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libtk8.6 libc6 libstdc++6 libheif1 libde265-0 libcurl4; do
  grep -qE "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends" || problem "Depends lacks $lib"
done

# Tags of severity error fail; warnings are shown.
if ! lintian --fail-on error "$deb"; then
  problem "lintian found errors"
fi

# The unpacked tree runs as installed: the command line answers, and
# validators accept the desktop files.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/kelvaro" --version >/dev/null || problem "kelvaro does not run"
for d in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$d" || problem "$(basename "$d") does not validate"
done
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || problem "metainfo does not validate"
readelf -d "$root/usr/lib/kelvaro/libonnxruntime.so.1" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  problem "ONNX Runtime's RUNPATH is not its own folder"

[ "$fail" -eq 0 ] && echo "package: $(basename "$deb") checked"
exit "$fail"
