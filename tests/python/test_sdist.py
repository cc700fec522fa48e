"""The source distribution, and the Python and dependency versions dng
supports.

The sdist (`python -m build --sdist`) holds what a build needs and nothing
of a work tree (build/, .venv/, built files). Every other interpreter on the
machine that requires-python allows (one per minor version, with its
headers) compiles the package's code; and (slow) builds the sdist in a clean
venv of its own, where pip brings only the build requirements, then reads
a file of each coding with the wheel it made. That needs the package index
(the build requirements, NumPy)."""

import glob
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tomllib
from pathlib import Path

import numpy as np
import pytest

import dng
from conftest import peer_missing

ROOT = Path(__file__).resolve().parents[2]


def run(args, **kwargs):
    proc = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=900,
                          **kwargs)
    assert proc.returncode == 0, f"{args}\n{proc.stdout[-5000:]}\n{proc.stderr[-5000:]}"
    return proc


def oldest_python() -> tuple[int, int]:
    requires = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["requires-python"]
    match = re.fullmatch(r">=\s*(\d+)\.(\d+)", requires)
    assert match, requires
    return int(match[1]), int(match[2])


PROBE = ("import sys, sysconfig, os, venv, ensurepip; "
         "h = os.path.join(sysconfig.get_paths()['include'], 'Python.h'); "
         "os.path.exists(h) and print('%d.%d' % sys.version_info[:2], sys.executable)")


def other_interpreters() -> dict[str, str]:
    """{"3.11": path}: one interpreter of each minor version other than this
    one that requires-python allows, found on PATH, in pyenv or in the usual
    folders, that has its headers and venv."""
    home = os.path.expanduser("~")
    candidates = [shutil.which(f"python3.{minor}") for minor in range(oldest_python()[1], 20)]
    for pattern in (f"{home}/.pyenv/versions/3.*/bin/python3.*",
                    "/root/.pyenv/versions/3.*/bin/python3.*",
                    "/usr/bin/python3.*", "/usr/local/bin/python3.*"):
        candidates += sorted(glob.glob(pattern))
    found: dict[str, str] = {}
    this = "%d.%d" % sys.version_info[:2]
    for path in candidates:
        if not path or not re.search(r"python3\.\d+$", path) or not os.access(path, os.X_OK):
            continue
        try:
            proc = subprocess.run([path, "-c", PROBE], capture_output=True, text=True, timeout=60)
        except OSError:
            continue
        if proc.returncode != 0 or not proc.stdout.strip():
            continue
        version, executable = proc.stdout.split(maxsplit=1)
        if (version != this and version not in found
                and tuple(map(int, version.split("."))) >= oldest_python()):
            found[version] = executable.strip()
    return dict(sorted(found.items()))


def test_oldest_constraints_are_the_declared_lower_bounds():
    """Every dependency, the extras' too, has a lower bound, and
    constraints-oldest.txt (the oldest environment of
    scripts/test_user_envs.sh) pins each at it: what is declared is what is
    tested."""
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    declared = {}
    for requirement in project["dependencies"] + sum(project["optional-dependencies"].values(),
                                                     []):
        match = re.fullmatch(r"([\w.-]+)(?:\[[\w,]+\])?>=([\w.]+)", requirement)
        assert match, f"{requirement!r} has no lower bound"
        declared[match[1]] = match[2]
    lines = (ROOT / "constraints-oldest.txt").read_text().splitlines()
    pinned = dict(line.split("==") for line in lines if line and not line.startswith("#"))
    assert {name: pinned.get(name) for name in declared} == declared


INTERPRETERS = other_interpreters()
PACKAGE_SOURCES = sorted((ROOT / "src" / "python").rglob("*.py"))


@pytest.mark.skipif(not INTERPRETERS, reason="no other Python of a supported version found")
@pytest.mark.parametrize("version", INTERPRETERS)
def test_package_code_compiles(version):
    """Syntax newer than an interpreter the package supports (an f-string
    reusing its quotes, a type statement) fails here, not at a user's
    import."""
    run([INTERPRETERS[version], "-c",
         "import sys\nfor f in sys.argv[1:]:\n    compile(open(f, 'rb').read(), f, 'exec')",
         *PACKAGE_SOURCES])


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    # pypa/build, a build tool (the source tree's build/ folder imports as
    # an empty package of that name).
    if importlib.util.find_spec("build.__main__") is None:
        peer_missing("build")
    out = tmp_path_factory.mktemp("sdist")
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "-o", out, ROOT],
        env=dict(os.environ, PATH=f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}"))
    (path,) = out.glob("dng-*.tar.gz")
    return path


def test_sdist_holds_what_the_build_needs_and_no_more(sdist):
    with tarfile.open(sdist) as archive:
        members = {m.name.split("/", 1)[1]: m for m in archive.getmembers() if "/" in m.name}
    names = set(members)
    needed = {"pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "PKG-INFO",
              "cmake/library_options.cmake", "bench/CMakeLists.txt",
              "src/bindings/compat/_dng.pyi", "src/python/dng/py.typed", "src/python/dng/_core.pyi",
              "src/python/dng_inspect/py.typed"}
    for folder in ("src", "cmake"):
        needed |= {str(p.relative_to(ROOT)) for p in (ROOT / folder).rglob("*")
                   if p.is_file() and "__pycache__" not in p.parts}
    assert needed <= names, sorted(needed - names)
    work_tree = [n for n in names
                 if n.split("/")[0] in ("build", ".venv", "dist", ".git", ".pytest_cache",
                                        ".mypy_cache")
                 or "__pycache__" in n.split("/") or n.endswith((".so", ".o", ".a", ".whl", ".pyc"))]
    assert work_tree == []
    large = {n: m.size for n, m in members.items() if m.size > 1 << 20}
    assert large == {}
    assert sdist.stat().st_size < 2 << 20


SMOKE = """if True:
    import json, sys
    import numpy as np
    import _dng, dng
    files, out = json.loads(sys.argv[1]), sys.argv[2]
    for name, path in files.items():
        np.save(f"{out}/{name}.npy", dng.load_raw(path, threads=2))
    np.save(f"{out}/_dng.npy", _dng.load_dng_raw_only(files["lossless_jpeg"]))
    print(json.dumps(["%d.%d" % sys.version_info[:2], dng.build_info()]))
"""


@pytest.mark.slow
@pytest.mark.parametrize("version", INTERPRETERS or ["%d.%d" % sys.version_info[:2]])
def test_sdist_builds_in_a_clean_venv_and_reads(version, sdist, tmp_path):
    """pip wheel of the sdist in a new venv (the build requirements in an
    isolated build environment, nothing of the project's), on every other
    interpreter found, or on this one where there is none. The wheel holds
    both modules; installed, dng and _dng read the files, and build_info()
    names the libraries this machine has, as the main build does."""
    from coding_files import coding_files

    python = INTERPRETERS.get(version, sys.executable)
    venv = tmp_path / "venv"
    run([python, "-m", "venv", venv])
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VIRTUAL_ENV"))}
    env["PATH"] = os.pathsep.join([str(venv / "bin"), "/usr/local/bin", "/usr/bin", "/bin"])
    run([venv / "bin" / "python", "-m", "pip", "wheel", "-q", "--no-deps", "-w", tmp_path, sdist],
        env=env, cwd=tmp_path)
    (wheel,) = tmp_path.glob("dng-*.whl")
    tag = "cp" + version.replace(".", "")
    assert wheel.name.startswith(f"dng-{dng.__version__}-{tag}-{tag}-"), wheel.name
    run([venv / "bin" / "python", "-m", "pip", "install", "-q", wheel], env=env, cwd=tmp_path)

    cases = coding_files()
    files = {}
    for name, case in cases.items():
        files[name] = str(tmp_path / f"{name}.dng")
        Path(files[name]).write_bytes(case.data)
    proc = run([venv / "bin" / "python", "-c", SMOKE, json.dumps(files), tmp_path],
               env=env, cwd=tmp_path)
    ran_on, info = json.loads(proc.stdout)
    assert ran_on == version
    assert info == dng.build_info()
    for name, case in cases.items():
        np.testing.assert_array_equal(np.load(tmp_path / f"{name}.npy"), case.pixels, name)
    np.testing.assert_array_equal(np.load(tmp_path / "_dng.npy"), cases["lossless_jpeg"].pixels)
    usage = run([venv / "bin" / "dng-inspect", "--version"], env=env, cwd=tmp_path)
    assert usage.stdout.startswith(f"dng-inspect {dng.__version__}\n")
