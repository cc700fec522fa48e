#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in
# build/fuzz and runs one of them on its corpus.
#
# usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
#   TARGET   ljpeg, ljpeg_diff, parse_dng or dng_load (a trailing _fuzzer is
#            allowed)
#   SECONDS  how long to fuzz (default 60)
#
# The corpus is fuzz/corpus-TARGET/ (made by fuzz/make_corpus.py on the first
# run, grown by the fuzzer), with fuzz/regressions/TARGET/ read as well.
# Crashing inputs go to build/fuzz/artifacts/TARGET/; a small one that shows
# a bug belongs in fuzz/regressions/TARGET/, which ctest replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { sed -n '4,9p' "$0"; exit 2; }
target=${1%_fuzzer}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
case $target in
    ljpeg|ljpeg_diff|parse_dng|dng_load) ;;
    *) echo "unknown target: $target (ljpeg, ljpeg_diff, parse_dng, dng_load)" >&2; exit 2 ;;
esac

build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDNG_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzzer"

corpus=$root/fuzz/corpus-$target
if [ ! -d "$corpus" ]; then
    python=$root/.venv/bin/python
    [ -x "$python" ] || python=python3
    "$python" "$root/fuzz/make_corpus.py" "$root/fuzz"
fi
artifacts=$build/artifacts/$target
mkdir -p "$artifacts"
dict=$root/fuzz/$target.dict
[ "$target" = dng_load ] && dict=$root/fuzz/parse_dng.dict  # the same files, one byte on
[ -f "$dict" ] || dict=$root/fuzz/ljpeg.dict

exec "$build/fuzz/${target}_fuzzer" -rss_limit_mb=2048 -timeout=10 \
    -max_total_time="$seconds" -print_final_stats=1 -dict="$dict" \
    -artifact_prefix="$artifacts/" "$@" "$corpus" "$root/fuzz/regressions/$target"
