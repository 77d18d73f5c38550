#!/usr/bin/env bash
# Builds a mixed corpus from files every Debian machine has (no downloads) and runs the
# benchmark on it. Usage: bench/run.sh BUILD_FOLDER [RUNS [command-line|scaling|scan]] (the
# last: only the rows of the command line's uses, only the scaling table, or only the scan's
# row).
set -euo pipefail
build=$1
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
corpus="$out/corpus.bin"

if [ ! -s "$corpus" ]; then
  echo "Building the corpus in $out ..." >&2
  parts="$out/parts"
  mkdir -p "$parts"
  # Source text: the system's headers.
  tar cf - /usr/include 2>/dev/null | head -c 30000000 > "$parts/1-headers.tar" || true
  # Documentation: plain text mixed with already-compressed changelogs.
  tar cf - /usr/share/doc 2>/dev/null | head -c 20000000 > "$parts/2-doc.tar" || true
  # Machine code: the largest shared library here.
  elf=$(ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -n 1 || true)
  head -c 20000000 "$elf" > "$parts/3-elf.bin"
  # Data that is already compressed.
  find /usr/share -name '*.gz' -size +20k 2>/dev/null | sort | xargs cat 2>/dev/null |
    head -c 4000000 > "$parts/4-compressed.bin" || true
  # A long run of zeros.
  head -c 4000000 /dev/zero > "$parts/5-zeros.bin"
  cat "$parts"/* > "$corpus"
  rm -rf "$parts"
fi

big="$out/big.bin"
if [ ! -s "$big" ]; then
  # 1 GiB of corpus repeated: a file far larger than any buffer we keep.
  while [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" -lt 1073741824 ]; do cat "$corpus" >> "$big"; done
  truncate -s 1073741824 "$big"
fi

echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "Corpus: $(stat -c %s "$corpus") bytes (headers, documentation, machine code, compressed data, zeros); median of $runs runs"
echo "zlib $(pkg-config --modversion zlib 2>/dev/null || echo '?'), $(pigz --version 2>&1), zlib-flate from qpdf $(dpkg-query -W -f '${Version}' qpdf 2>/dev/null)"
echo
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$build/bench/zlibcompress_bench" "$corpus" "$big" "$out" "$runs" ${3:-}
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
