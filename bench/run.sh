#!/usr/bin/env bash
# Builds a mixed corpus from files every Debian machine has (no downloads) and runs the
# benchmark on it. Usage: bench/run.sh BUILD_FOLDER [RUNS [command-line|scaling|scan|info]]
# (the last: only the rows of the command line's uses, only the scaling table, only the
# scan's row, or only --info's rows).
set -euo pipefail
build=$1
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
corpus="$out/corpus.bin"

bash "$here/corpus.sh" "$corpus"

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
