#!/usr/bin/env bash
# Prepares a machine for building and testing: system tools (when run as
# root on Debian), a Python 3.13 virtual environment in .venv with the build
# and test dependencies, and the _dng module built and installed into it.
# Safe to run again; it only does what is missing.
#
# DNG_SETUP=build (the demo) installs only what building and running the
# package need: no test tools, no test-only Python packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

log() { printf '== %s\n' "$*" >&2; }
profile=${DNG_SETUP:-test}

apt_install() {
    local missing=()
    for pkg in "$@"; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        log "missing system packages (install them): ${missing[*]}"
        return 0
    fi
    log "apt-get install ${missing[*]}"
    # Another apt or dpkg (an unattended upgrade, say) may hold the lock:
    # wait for it, for up to ten minutes, rather than fail.
    local wait=(-o DPkg::Lock::Timeout=600)
    apt-get "${wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq "${missing[@]}" >/dev/null
}

. scripts/find_python.sh

if command -v dpkg >/dev/null; then
    # Compilers, GoogleTest, the libraries of the decoders (oneTBB for the
    # thread pool, libjxl, libjpeg-turbo, found through pkg-config), and the
    # test-time tools: an independent lossless JPEG encoder (DCMTK), the
    # JPEG XL encoder cjxl, exiftool, and clang for sanitizers and fuzzing.
    build_packages=(g++ libtbb-dev libjxl-dev libjpeg62-turbo-dev pkg-config)
    if [ "$profile" = build ]; then
        apt_install "${build_packages[@]}"
    else
        apt_install "${build_packages[@]}" libgtest-dev dcmtk libimage-exiftool-perl clang \
            libclang-rt-14-dev libjxl-tools
    fi
fi

python=$(find_python 3.13 || true)
if [ -z "$python" ]; then
    # Debian 13 packages Python 3.13 with its headers and venv.
    apt_install python3.13-dev python3.13-venv || true
    python=$(find_python 3.13) || { log "Python 3.13 with headers not found"; exit 1; }
fi

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    log "creating .venv with $python"
    rm -rf .venv
    "$python" -m venv .venv
fi
requirements=requirements-dev.txt
[ "$profile" = build ] && requirements=requirements-build.txt
stamp=.venv/.$requirements
# The test set includes the build set: a venv set up for tests serves the demo.
if ! cmp -s "$requirements" "$stamp" && ! cmp -s requirements-dev.txt .venv/.requirements-dev.txt; then
    log "installing Python dependencies ($requirements)"
    .venv/bin/python -m pip install -q --upgrade pip
    if [ "$profile" = build ]; then
        .venv/bin/python -m pip install -q -r "$requirements"
    else
        # The package's runtime dependencies first, at their newest, then
        # the test set held to those versions: a test-only peer never brings
        # one down (OpenCV's wheels have pinned NumPy below its newest).
        mapfile -t runtime < <(.venv/bin/python -c 'import tomllib
project = tomllib.load(open("pyproject.toml", "rb"))["project"]
print("\n".join(project["dependencies"] + sum(project["optional-dependencies"].values(), [])))')
        .venv/bin/python -m pip install -q --upgrade "${runtime[@]}"
        .venv/bin/python -c 'import re, sys, importlib.metadata as m
for name in sorted({re.match(r"[\w.-]+", r)[0] for r in sys.argv[1:]}):
    print(f"{name}=={m.version(name)}")' "${runtime[@]}" >.venv/runtime-pins.txt
        .venv/bin/python -m pip install -q -c .venv/runtime-pins.txt -r "$requirements"
    fi
    cp "$requirements" "$stamp"
fi

log "building and installing _dng"
PATH="$root/.venv/bin:$PATH" .venv/bin/python -m pip install -q --no-build-isolation --no-deps .
