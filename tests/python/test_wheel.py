"""The wheel: `pip wheel .` builds it, and it installs into a fresh virtual
environment where _dng imports, dng-inspect runs and mypy finds the stub.

Slow (a build, a venv, a mypy run), so marked `slow`; it runs in the normal
suite and `-m "not slow"` leaves it out. It needs no network: the build uses
the project environment's build tools (--no-build-isolation), and the fresh
environment gets NumPy, the one dependency, from the project environment
through a path file pointing at a folder that holds only NumPy."""

import json
import os
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
pytestmark = pytest.mark.slow


def run(args, **kwargs):
    proc = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=900,
                          **kwargs)
    assert proc.returncode == 0, f"{args}\n{proc.stdout}\n{proc.stderr}"
    return proc


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, PATH=f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}")
    run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
         "-w", out, ROOT], env=env, cwd=ROOT)
    (path,) = out.glob("dng-*.whl")
    return path


@pytest.fixture(scope="module")
def fresh_env(wheel, tmp_path_factory):
    """A new venv (no pip of its own) with the wheel installed by the project
    environment's pip; returns its bin folder."""
    base = tmp_path_factory.mktemp("fresh")
    venv = base / "venv"
    run([sys.executable, "-m", "venv", "--without-pip", venv])
    python = venv / "bin" / "python"
    site = Path(run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"])
                .stdout.strip())
    numpy_only = base / "numpy-only"
    numpy_only.mkdir()
    project_site = Path(sysconfig.get_paths()["purelib"])
    for entry in project_site.iterdir():
        if entry.name == "numpy" or entry.name.startswith(("numpy-", "numpy.libs")):
            (numpy_only / entry.name).symlink_to(entry)
    (site / "numpy-from-project.pth").write_text(f"{numpy_only}\n")
    # pip resolves the numpy requirement against what the fresh venv sees.
    run([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-index", wheel])
    return venv / "bin"


def test_wheel_contents(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    assert "_dng-stubs/__init__.pyi" in names
    assert any(n.startswith("_dng.cpython-313-") and n.endswith(".so") for n in names)
    for module in ("__init__", "__main__", "cli", "quicklook", "summary"):
        assert f"dng_inspect/{module}.py" in names
    assert "dng_inspect/py.typed" in names
    (entry_points,) = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
    assert "dng-inspect = dng_inspect.cli:run" in zipfile.ZipFile(wheel).read(entry_points).decode()
    stub = zipfile.ZipFile(wheel).read("_dng-stubs/__init__.pyi").decode()
    assert stub == (ROOT / "src" / "module" / "_dng.pyi").read_text()


def test_installed_wheel_works(fresh_env, tmp_path, make):
    """Run from a folder of its own, so nothing of the source tree or of
    the project environment can be imported by accident."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    probe = run([fresh_env / "python", "-c",
                 "import _dng, dng_inspect, numpy; print(_dng.__file__, dng_inspect.__file__)"],
                cwd=tmp_path, env=env)
    for location in probe.stdout.split():
        assert location.startswith(str(fresh_env.parent)), location

    usage = run([fresh_env / "dng-inspect", "--help"], cwd=tmp_path, env=env)
    assert usage.stdout.startswith("usage: dng-inspect")

    raw = np.arange(6 * 8, dtype=np.uint16).reshape(6, 8)
    path = make(raw)
    shown = run([fresh_env / "dng-inspect", "--json", path, "--png", tmp_path / "look.png"],
                cwd=tmp_path, env=env)
    (doc,) = json.loads(shown.stdout)
    assert doc["raw"]["shape"] == [6, 8] and doc["readable"]["cfa_pattern"] == "RGGB (2 x 2)"
    assert (tmp_path / "look.png").read_bytes().startswith(b"\x89PNG")


def test_type_checker_finds_the_installed_stub(fresh_env, tmp_path):
    """mypy, pointed at the fresh environment, resolves _dng to the stub
    package installed by the wheel."""
    (tmp_path / "use.py").write_text(
        'import _dng\n\nd = _dng.load_dng("a.dng")\n'
        'reveal_type(d["noise_profile"])\nreveal_type(d["raw"])\n')
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-executable",
         fresh_env / "python", "use.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    noise, raw = proc.stdout.splitlines()[:2]
    assert 'Revealed type is "TypedDict(_dng.NoiseProfile, {' in noise
    assert "numpy.ndarray[" in raw and "unsignedinteger[" in raw and "16Bit" in raw
