#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in
# build/fuzz and runs one of them on its corpus.
#
# usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
#   TARGET   ljpeg, ljpeg_diff, parse_dng, dng_load, dng_file, opcodes, develop,
#            jxl_tile or jpeg_tile
#            (a trailing _fuzzer is allowed)
#   SECONDS  how long to fuzz (default 60)
#
# The corpus is fuzz/corpus-TARGET/ (seeds by fuzz/make_corpus.py, made on the
# first run and topped up when the seed scripts change; grown by the fuzzer),
# with fuzz/regressions/TARGET/ read as well. Inputs may grow a little beyond
# the largest seed (-max_len; libFuzzer's own choice would cut seeds above
# 1 MB). Crashing inputs go to build/fuzz/artifacts/TARGET/; a small one that
# shows a bug belongs in fuzz/regressions/TARGET/, which ctest replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { sed -n '4,9p' "$0"; exit 2; }
target=${1%_fuzzer}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
targets="ljpeg ljpeg_diff parse_dng dng_load dng_file opcodes develop jxl_tile jpeg_tile"
case " $targets " in
    *" $target "*) ;;
    *) echo "unknown target: $target ($targets)" >&2; exit 2 ;;
esac

build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDNG_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzzer"

corpus=$root/fuzz/corpus-$target
regressions=$root/fuzz/regressions/$target
stamp=$build/seeds.stamp
if [ ! -d "$corpus" ] || [ ! -f "$stamp" ] ||
   [ -n "$(find "$root/fuzz" "$root/tests" -maxdepth 1 -name '*.py' -newer "$stamp")" ]; then
    python=$root/.venv/bin/python
    [ -x "$python" ] || python=python3
    "$python" "$root/fuzz/make_corpus.py" "$root/fuzz"
    touch "$stamp"
fi
mkdir -p "$regressions" "$corpus"

# The largest seed and regression input (inputs the fuzzer added are named by
# their SHA-1), and an eighth more.
largest=$(find "$corpus" "$regressions" -type f -not -regex '.*/[0-9a-f]\{40\}' -printf '%s\n' |
          sort -n | tail -1)
max_len=$(( ${largest:-0} + ${largest:-0} / 8 ))
[ "$max_len" -ge 4096 ] || max_len=4096

artifacts=$build/artifacts/$target
mkdir -p "$artifacts"
dict=$root/fuzz/$target.dict
case $target in dng_load|develop) dict=$root/fuzz/parse_dng.dict ;; esac  # the same files, one byte on
[ -f "$dict" ] || dict=$root/fuzz/ljpeg.dict

exec "$build/fuzz/${target}_fuzzer" -rss_limit_mb=2048 -timeout=10 -max_len="$max_len" \
    -max_total_time="$seconds" -print_final_stats=1 -dict="$dict" \
    -artifact_prefix="$artifacts/" "$@" "$corpus" "$regressions"
