#!/usr/bin/env bash
# Line and region coverage of the C++ core (src/dng, src/ljpeg, src/jxl,
# src/jpeg, src/common) reached by the fuzz corpora: builds the replay mains with clang's source-based coverage in
# build/fuzz-coverage, replays fuzz/corpus-TARGET/ and fuzz/regressions/TARGET/
# of every target and prints llvm-cov's report.
#
# usage: fuzz/coverage.sh [TARGET ...]     (default: every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ljpeg ljpeg_diff parse_dng dng_load jxl_tile jpeg_tile)
build=$root/build/fuzz-coverage
llvm=$(ls -d /usr/lib/llvm-* 2>/dev/null | sort -V | tail -1)/bin
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
      -DDNG_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target $(printf '%s_replay ' "${targets[@]}")
rm -f "$build"/*.profraw
objects=()
for t in "${targets[@]}"; do
    dirs=("$root/fuzz/regressions/$t")
    [ -d "$root/fuzz/corpus-$t" ] && dirs+=("$root/fuzz/corpus-$t")
    LLVM_PROFILE_FILE="$build/$t.profraw" "$build/fuzz/${t}_replay" "${dirs[@]}" 2>&1 | tail -1
    objects+=(-object "$build/fuzz/${t}_replay")
done
"$llvm/llvm-profdata" merge -o "$build/all.profdata" "$build"/*.profraw
"$llvm/llvm-cov" report "${objects[@]:1}" -instr-profile="$build/all.profdata" \
    "$root/src/dng" "$root/src/ljpeg" "$root/src/jxl" "$root/src/jpeg" "$root/src/common"
