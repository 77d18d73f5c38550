#!/usr/bin/env bash
# The Debian package as a user gets it: it builds, lintian finds no error in it, its desktop
# entry and AppStream file validate, the desktop entry claims no file type, and the program
# unpacked from it starts and shows its window. Usage: package_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
package=$(ls "$work"/out/zlibcompress_*.deb)
echo "package: $(basename "$package")"

lintian --fail-on error --allow-root "$package"
desktop-file-validate "$source/resources/zlibcompress.desktop"
appstreamcli validate --no-net "$build/io.github.zlibcompress.metainfo.xml"
if grep -q '^MimeType' "$source/resources/zlibcompress.desktop"; then
  echo "the desktop entry claims a file type" >&2
  exit 1
fi

dpkg-deb -x "$package" "$work/root"
program="$work/root/usr/bin/zlibcompress"
version=$("$program" --version)
[ "$version" = "zlibcompress $(dpkg-deb -f "$package" Version)" ] || {
  echo "--version says '$version'" >&2
  exit 1
}

# Offscreen, the program keeps running its window until it is stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$program" || status=$?
[ "$status" = 124 ] || {
  echo "the unpacked program ended by itself with status $status" >&2
  exit 1
}
# On a real X display (whatever platform the tests around it use) its window appears under
# its caption.
QT_QPA_PLATFORM=xcb xvfb-run -a bash -c '
  "$1" & pid=$!
  for _ in $(seq 100); do
    if xwininfo -root -tree | grep -q "Zlib Compress / Uncompress"; then kill $pid; exit 0; fi
    sleep 0.1
  done
  kill $pid; echo "no window appeared" >&2; exit 1' _ "$program"
echo "package: all checks passed"
