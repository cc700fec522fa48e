#!/usr/bin/env bash
# Runs every test: the C++ tests of the core (GoogleTest via ctest) and the
# Python tests of the module (pytest). Sets up the machine first.
# Extra arguments go to pytest. DNG_SANITIZE=1 also runs the C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export PATH="$root/.venv/bin:$PATH"

run_cpp_tests() {  # build-dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DDNG_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

echo "== C++ tests"
run_cpp_tests build/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${DNG_SANITIZE:-0}" = 1 ]; then
    echo "== C++ tests under ASan and UBSan"
    run_cpp_tests build/cpp-sanitize -DCMAKE_BUILD_TYPE=Debug -DDNG_SANITIZE=ON
fi

echo "== Python tests"
python -m pytest -q "$@"
