#!/usr/bin/env bash
# Builds the benchmark's mixed corpus from files every Debian machine has (no downloads) into
# CORPUS, unless it is already there. Usage: bench/corpus.sh CORPUS
set -euo pipefail
corpus=$1
out=$(dirname "$corpus")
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
