#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for SECONDS (default 60). Any crash,
# leak or sanitizer report fails the run; the crashing input is left in the build folder.
# Usage: fuzz/run.sh BUILD_FOLDER [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# The coverage's ignore list names functions by their mangled names, which a rename or an
# inlining changes without a word: each entry must still match a function the targets have.
symbols=$(for target in "$build"/*_fuzzer; do nm --defined-only "$target"; done |
  awk '{print $3}' | sort -u)
stale=0
while read -r pattern; do
  if ! grep -qxE "${pattern//\*/.*}" <<<"$symbols"; then
    echo "fuzz/coverage-ignore.txt: fun:$pattern matches no function of the fuzz targets"
    stale=1
  fi
done < <(sed -n 's/^fun://p' "$root/fuzz/coverage-ignore.txt")
[ "$stale" = 0 ] || exit 1
"$build/make_seeds" "$build/corpus-uncompress_stream" "$build/corpus-parallel_deflate"
# The two decoder targets start from the same seeds, and so do the scan (a stream, cut or
# damaged, is what it looks for) and the facts of what a file holds.
mkdir -p "$build/corpus-pipelined_inflate" "$build/corpus-file_name_rules" "$build/corpus-zlib_scan" \
  "$build/corpus-stream_facts"
cp "$build"/corpus-uncompress_stream/{stream,cut,flipped}-* "$build/corpus-pipelined_inflate/"
cp "$build"/corpus-uncompress_stream/{stream,cut,flipped}-* "$build/corpus-zlib_scan/"
cp "$build"/corpus-uncompress_stream/{stream,cut,flipped}-* "$build/corpus-stream_facts/"
# AddressSanitizer holds freed memory back for 256 MB by default before reusing it, so nearly
# every allocation of a decoder lands on pages the kernel must fault in afresh: half of the
# decoder targets' time. 16 MB still holds back the frees of many whole inputs, so a use after
# free is caught as before.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
for target in uncompress_stream pipelined_inflate stream_facts parallel_deflate zlib_scan file_name_rules; do
  echo "== ${target}_fuzzer for ${seconds} s"
  log="$build/${target}.log"
  # 16 KiB reaches every decoder state (the faults found so far were a few hundred bytes)
  # while a thousandfold expansion stays at 16 MB; for the compressor it is dozens of pieces.
  max_len=16384
  [ "$target" = file_name_rules ] && max_len=65536
  if ! (cd "$build" && "./${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
          -print_final_stats=1 -artifact_prefix="$build/crash-${target}-" \
          "corpus-${target}" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "== ${target}_fuzzer found a fault; the input is in $build/crash-${target}-*"
    exit 1
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log"
done
