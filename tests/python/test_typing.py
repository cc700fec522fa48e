"""The _dng stub: installed where type checkers find it, true to the built
module (stubtest), and precise enough that mypy accepts typed use of the
dictionary and rejects wrong use."""

import os
import re
import runpy
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _dng

ROOT = Path(__file__).resolve().parents[2]
STUB_SOURCE = ROOT / "src" / "module" / "_dng.pyi"
INSTALLED_STUB = Path(_dng.__file__).parent / "_dng-stubs" / "__init__.pyi"


def run_mypy_tool(args, cwd, env=None):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    """mypy --strict with a cache shared by this module's runs; run from a
    directory of its own so that no configuration or source tree of the
    project is picked up."""
    cache = tmp_path_factory.mktemp("mypy-cache")

    def _mypy(*args, cwd):
        return run_mypy_tool(["mypy", "--strict", "--no-color-output", "--cache-dir", str(cache),
                              *map(str, args)], cwd)

    return _mypy


def test_stub_is_installed_beside_the_module():
    assert INSTALLED_STUB.is_file(), "the stub is not installed as _dng-stubs/__init__.pyi"
    assert INSTALLED_STUB.read_text() == STUB_SOURCE.read_text(), (
        "the installed stub differs from src/module/_dng.pyi: reinstall the package")


def test_stubtest(tmp_path):
    """The installed stub matches the module. stubtest reports success
    without checking anything when it finds no stub for a private module
    such as _dng, so a stub known to be wrong must fail first."""
    wrong = tmp_path / "wrong"
    wrong.mkdir()
    (wrong / "_dng.pyi").write_text(
        "__version__: str\n"
        "def load_dng(path: str) -> dict[str, object]: ...\n"
        "def load_raw_only(path: str) -> object: ...\n")
    env = dict(os.environ, MYPYPATH=str(wrong))
    proc = run_mypy_tool(["mypy.stubtest", "--concise", "_dng"], cwd=tmp_path, env=env)
    assert proc.returncode == 1
    assert "_dng.load_dng_raw_only is not present in stub" in proc.stdout

    env.pop("MYPYPATH")
    proc = run_mypy_tool(["mypy.stubtest", "_dng"], cwd=tmp_path, env=env)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_typed_use_passes(mypy, tmp_path):
    """The usage example and the inspector both check cleanly with --strict
    against the installed stub (the inspector's own import of _dng included)."""
    example = ROOT / "tests" / "python" / "typing_example.py"
    proc = mypy(example, ROOT / "src" / "python" / "dng_inspect", cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_typing_example_runs(make):
    """The example is true at run time too: its imports work and each of its
    functions runs on a real file."""
    example = runpy.run_path(str(ROOT / "tests" / "python" / "typing_example.py"))
    path = make(np.arange(48, dtype=np.uint16).reshape(6, 8))
    assert example["black_and_white"](path) == (0.0, 65535)
    assert example["normalized"](path.encode()).dtype == np.float32
    assert example["camera_to_xyz"](bytearray(path.encode())).shape == (3, 3)
    assert example["noise"](path) is None
    assert example["opcode_sizes"](path) == []
    assert example["describe"](path).startswith("Corvel Testcam 1 (Corvel Testcam 1, ) DNG 1.4.0.0")
    assert example["raw_only"](path) == 47


WRONG_USES = {
    "add_str_to_raw": ('d["raw"] + "x"', "operator"),
    "misspelt_key": ('d["white_levels"]', "typeddict-item"),
    "misspelt_noise_key": ('d["noise_profile"]["slop"]', "typeddict-item"),
    "optional_matrix": ('d["color_matrix_2"].shape', "union-attr"),
    "optional_list": ('d["white_level_per_sample"][0]', "index"),
    "optional_bytes": ('len(d["opcode_list_1"])', "arg-type"),
    "float_as_int": ('x: int = d["black_level"][0]', "assignment"),
    "str_as_bytes": ('b: bytes = d["make"]', "assignment"),
    "path_object": ('_dng.load_dng(pathlib.Path("a.dng"))', "arg-type"),
    "array_as_dict": ('_dng.load_dng_raw_only("a.dng")["raw"]', "call-overload"),
}


@pytest.fixture(scope="module")
def wrong_use_report(mypy, tmp_path_factory):
    """One mypy run over one file per wrong use; {file stem: error lines}."""
    folder = tmp_path_factory.mktemp("wrong-uses")
    for name, (line, _) in WRONG_USES.items():
        (folder / f"{name}.py").write_text(
            f'import pathlib\n\nimport _dng\n\nd = _dng.load_dng("a.dng")\n{line}\n')
    proc = mypy(*sorted(folder.glob("*.py")), cwd=folder)
    report = {name: [] for name in WRONG_USES}
    for line in proc.stdout.splitlines():
        if match := re.match(r"(\w+)\.py:(\d+): error: ", line):
            report[match[1]].append(line)
    return report


@pytest.mark.parametrize("name", WRONG_USES)
def test_wrong_use_is_reported(wrong_use_report, name):
    """Exactly one error, on the line of the wrong use, of the expected kind."""
    (error,) = wrong_use_report[name]
    assert error.startswith(f"{name}.py:6: error: ") and error.endswith(f"[{WRONG_USES[name][1]}]")


def test_dng_package_is_typed(mypy, tmp_path):
    """dng is a typed package (py.typed, a stub for its compiled core): the
    stub matches the core, the package checks cleanly with --strict, and a
    wrong use of its functions is rejected."""
    proc = run_mypy_tool(["mypy.stubtest", "dng._core", "--mypy-config-file",
                          str(ROOT / "pyproject.toml")], cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr

    use = tmp_path / "use_dng.py"
    use.write_text(
        "import io\n"
        "import dng\n"
        "import numpy as np\n"
        "from numpy.typing import NDArray\n"
        "def first(data: bytes) -> int:\n"
        "    raw: NDArray[np.uint16] = dng.load_raw(io.BytesIO(data), threads=2)\n"
        "    return int(raw[0, 0])\n"
        "def width(path: str) -> int:\n"
        "    try:\n"
        "        return int(dng.load(path)['width'])\n"
        "    except dng.UnsupportedError:\n"
        "        return 0\n")
    assert mypy(use, cwd=tmp_path).returncode == 0
    use.write_text("import dng\ndng.load_raw(42)\n")
    assert mypy(use, cwd=tmp_path).returncode == 1
