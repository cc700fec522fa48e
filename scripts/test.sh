#!/usr/bin/env bash
# Runs every test: the C++ tests of the core (GoogleTest via ctest) and the
# Python tests of the module (pytest), in the project's .venv and then again
# where users run them (scripts/test_user_envs.sh: the wheel in fresh
# environments with the newest and the oldest dependencies). Sets up the
# machine first. Extra arguments go to pytest. DNG_SANITIZE=1 also runs the
# C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
user_path=$PATH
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

if [ "${DNG_SANITIZE:-0}" = 1 ]; then
    # The Python tests again, against a module built with ASan and UBSan and
    # loaded ahead of the installed one. Leak checking is off: the
    # interpreter itself keeps memory to the end. Left out: the tests that
    # install or preload libraries of their own (wheel, stubs, version shim).
    echo "== Python tests under ASan and UBSan"
    cmake -S . -B build/asan-module -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDNG_BUILD_MODULE=ON -DDNG_SANITIZE=ON -DPython_EXECUTABLE="$root/.venv/bin/python" \
        -Dpybind11_DIR="$(python -m pybind11 --cmakedir)" >/dev/null
    cmake --build build/asan-module
    PYTHONPATH="$root/build/asan-module" \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        python -m pytest -q -m "not slow" -k "not typing and not interpreter_version and not patch_release" "$@"
fi

echo "== Python tests in user environments"
PATH=$user_path bash scripts/test_user_envs.sh "$@"
