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

find_python() {
    local candidate
    for candidate in "$(command -v python3.13 || true)" \
                     "$HOME"/.pyenv/versions/3.13*/bin/python3.13 \
                     /root/.pyenv/versions/3.13*/bin/python3.13 \
                     /usr/bin/python3.13 /usr/local/bin/python3.13; do
        # A pyenv shim without a 3.13 selected fails to run; try the next one.
        if [ -n "$candidate" ] && [ -x "$candidate" ] &&
           "$candidate" -c 'import sys, sysconfig, os; assert sys.version_info[:2] == (3, 13); assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null; then
            echo "$candidate"; return 0
        fi
    done
    return 1
}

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

python=$(find_python || true)
if [ -z "$python" ]; then
    # Debian 13 packages Python 3.13 with its headers and venv.
    apt_install python3.13-dev python3.13-venv || true
    python=$(find_python) || { log "Python 3.13 with headers not found"; exit 1; }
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
    .venv/bin/python -m pip install -q -r "$requirements"
    cp "$requirements" "$stamp"
fi

log "building and installing _dng"
PATH="$root/.venv/bin:$PATH" .venv/bin/python -m pip install -q --no-build-isolation --no-deps .
