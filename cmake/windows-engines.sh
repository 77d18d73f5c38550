#!/usr/bin/env bash
# Builds libdeflate and ISA-L for 64-bit Windows from Debian's own source packages, the same
# versions as the Linux build's libdeflate-dev and libisal-dev, so that both builds code with
# the same engines and write the same bytes. Usage:
#   cmake/windows-engines.sh OUT LIBDEFLATE_VERSION LIBISAL_VERSION
# leaves OUT/include (libdeflate.h, isa-l/*.h) and OUT/lib (libdeflate.a, libisal.a), static
# archives for mingw-w64. A second run with the same versions does nothing.
#
# The sources come through apt with a configuration of its own under OUT/apt: the deb-src
# twins of the Debian archives this machine already uses, lists and cache kept there too, so
# the system's sources and lists stay as they are; apt checks every file against the archive's
# signed index before dpkg-source unpacks it.
set -euo pipefail
out=$1
libdeflate_version=$2
libisal_version=$3
stamp="$out/versions"
wanted="libdeflate $libdeflate_version, libisal $libisal_version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] &&
   [ -f "$out/lib/libdeflate.a" ] && [ -f "$out/lib/libisal.a" ]; then
  exit 0
fi
echo "Building the Windows engines from Debian's sources: $wanted"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
apt_dir="$out/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
         "$out/src" "$out/include/isa-l" "$out/lib"
python3 "$here/debian-source-entries.py" > "$apt_dir/sources.list.d/debian-src.sources"
if [ ! -s "$apt_dir/sources.list.d/debian-src.sources" ]; then
  echo "windows-engines: no Debian archive among this machine's apt sources" >&2
  exit 1
fi
# Root's downloads run as root (the private lists are root's own folder, which apt's
# unprivileged download user could not write).
apt_get=(apt-get -q -o Dir::Etc::SourceList=/dev/null
         -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
         -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
         -o APT::Sandbox::User="$(id -un)")
"${apt_get[@]}" update >/dev/null
(cd "$out/src" && "${apt_get[@]}" source --only-source \
   "libdeflate=$libdeflate_version" "libisal=$libisal_version" >/dev/null)

# libdeflate's own Makefile knows Windows: its static library is then libdeflatestatic.lib,
# an ar archive like any other.
libdeflate_src=$(echo "$out"/src/libdeflate-*/)
make -s -C "$libdeflate_src" -j"${JOBS:-2}" CC=x86_64-w64-mingw32-gcc-posix \
  AR=x86_64-w64-mingw32-ar libdeflatestatic.lib
cp "$libdeflate_src/libdeflatestatic.lib" "$out/lib/libdeflate.a"
cp "$libdeflate_src/libdeflate.h" "$out/include/"

# ISA-L's Makefile.unx builds for mingw with arch=mingw; its make.inc asks for yasm there, and
# nasm assembles the same files. (Its probe for threads, which only its tests use, is answered.)
libisal_src=$(echo "$out"/src/libisal-*/)
make -s -C "$libisal_src" -f Makefile.unx -j"${JOBS:-2}" arch=mingw host_cpu=x86_64 AS=nasm \
  have_threads=y CC=x86_64-w64-mingw32-gcc-posix lib >/dev/null
cp "$libisal_src/bin/isa-l.a" "$out/lib/libisal.a"
cp "$libisal_src"/include/*.h "$out/include/isa-l/"

rm -rf "$out/src" "$apt_dir/cache"
echo "$wanted" > "$stamp"
