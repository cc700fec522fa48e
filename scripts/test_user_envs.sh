#!/usr/bin/env bash
# The Python tests where users run the package: the wheel of scripts/wheel.sh
# installed with all its extras into a
# fresh virtual environment that holds nothing else, run by pytest from the
# source tree. Two environments:
#   newest  Python 3.13, every dependency at its newest version;
#   oldest  Python 3.11, the oldest versions pyproject.toml declares
#           (constraints-oldest.txt).
# No build tool and no test-only peer is there (DNG_TEST_PEERS=absent): the
# tests that need one skip, and so do the slow ones (the wheel and sdist
# builds). Called by scripts/test.sh after the project's .venv is set up;
# extra arguments go to pytest. Each environment's time is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/find_python.sh

log() { printf '== %s\n' "$*" >&2; }
work=$root/build/user-envs
mkdir -p "$work/wheels"
runtime=(numpy dask distributed pandas fsspec tqdm zarr pyarrow)

versions() {  # python: the runtime dependencies' versions, one line
    "$1" -c 'import sys, importlib.metadata as m
print(" ".join(f"{n} {m.version(n)}" for n in sys.argv[1:]))' "${runtime[@]}"
}

venv_pip() {  # venv, pip args...: pip's output to a file, shown if it fails
    local venv=$1
    shift
    "$venv/bin/python" -m pip --disable-pip-version-check "$@" >"$venv.pip.log" 2>&1 ||
        { cat "$venv.pip.log" >&2; return 1; }
}

run_env() {  # name, Python X.Y, pytest args...
    local name=$1 version=$2 start=$SECONDS python build_python wheel
    local venv=$work/$name
    shift 2
    if ! python=$(find_python "$version"); then
        if [ "${CI:-}" = true ]; then
            log "Python $version is missing in CI"; return 1
        fi
        log "skipping the $name environment: no Python $version with headers found"
        return 0
    fi
    rm -rf "$venv"
    "$python" -m venv "$venv"
    # A pip of its own, new enough for the wheel script's options whatever
    # the interpreter came with.
    venv_pip "$venv" install -q --upgrade pip
    # The wheel from the project's own interpreter where it is the same
    # Python (its build tools, no download), else from this environment's
    # (the build requirements in an isolated build environment).
    build_python=$venv/bin/python
    [ "$version" = 3.13 ] && build_python=$root/.venv/bin/python
    log "$name environment: the wheel for Python $version"
    wheel=$(DNG_WHEEL_DIR="$work/wheels" bash scripts/wheel.sh "$build_python")
    local constraints=()
    [ "$name" = oldest ] && constraints=(-c "$root/constraints-oldest.txt")
    venv_pip "$venv" install -q "${constraints[@]}" "$wheel[dask,progress,dataset]" pytest
    log "$name environment: Python $version, $(versions "$venv/bin/python")"
    PATH="$venv/bin:$PATH" DNG_TEST_PEERS=absent \
        "$venv/bin/python" -m pytest -q -p no:cacheprovider -m "not slow" "$@"
    log "$name environment: $((SECONDS - start)) s"
}

run_env newest 3.13 "$@"
# The project's environment must hold the same versions as a fresh install:
# none of its test tools may have brought a runtime dependency down.
if [ -x "$work/newest/bin/python" ]; then
    main=$(versions "$root/.venv/bin/python") newest=$(versions "$work/newest/bin/python")
    if [ "$main" != "$newest" ]; then
        log "the project's .venv has $main; a fresh install has $newest"
        if [ "${CI:-}" = true ]; then exit 1; fi
        log "(remove .venv and run scripts/setup.sh to bring it up to date)"
    fi
fi
# Two of _dng's tests fake a Python 3.13's version text for the module; on
# 3.11 they do not apply.
run_env oldest 3.11 -k "not interpreter_version and not patch_release" "$@"
