"""The stubs of _dng and dng: installed where type checkers find them, true
to the built modules (stubtest), and precise enough that mypy accepts typed
use of the dictionary and of dng and rejects wrong use. mypy runs once for
the session over every file these tests look at."""

import os
import re
import runpy
import site
import subprocess
import sys
import tomllib
from pathlib import Path

import numpy as np
import pytest

import _dng
import dng

ROOT = Path(__file__).resolve().parents[2]
STUB_SOURCE = ROOT / "src" / "bindings" / "compat" / "_dng.pyi"
INSTALLED_STUB = Path(_dng.__file__).parent / "_dng-stubs" / "__init__.pyi"


def run_mypy_tool(args, cwd, env=None):
    pytest.importorskip("mypy")
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


WRONG_USES = {
    # None rather than a str: newer NumPy stubs let an array take a str (for
    # the string dtypes), giving Any.
    "add_none_to_raw": ('d["raw"] + None', "operator"),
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

# Uses of dng, each a file of its own in the mypy run.
DNG_USES = {
    "use_dng": """\
import io
import dng
import numpy as np
from numpy.typing import NDArray
def first(data: bytes) -> int:
    raw: NDArray[np.uint16] = dng.load_raw(io.BytesIO(data), threads=2)
    return int(raw[0, 0])
def width(path: str) -> int:
    try:
        return int(dng.load(path)['width'])
    except dng.UnsupportedError as e:
        name: str | bytes | None = e.filename
        return 0 if name is None else -1
""",
    "use_dng_wrong": "import dng\ndng.load_raw(42)\n",
    # dng's own keys are typed like _dng's: a misspelt key, a missing test
    # for None.
    "use_dng_keys_wrong": """\
import dng
d = dng.load("a.dng")
d["profile_nam"]
d["gps"]["latitude"]
ok: str = d["raw_ifd"]
""",
    # What each combination of raw_only and errors of load_many yields.
    # The last line reveals what NumPy's stubs make of NDArray[np.uint16]
    # (their wording changes between NumPy versions).
    "load_many_types": """\
import dng
import numpy as np
from numpy.typing import NDArray
paths = ["a.dng"]
reveal_type(next(dng.load_many(paths)))
reveal_type(next(dng.load_many(paths, raw_only=True, errors="skip")))
reveal_type(next(dng.load_many(paths, errors="return")))
reveal_type(next(dng.load_many(paths, raw_only=True, errors="return")))
item = next(dng.load_many(paths, errors="return"))
if isinstance(item, dng.LoadFailure):
    reveal_type(item.error)
uint16_array: NDArray[np.uint16]
reveal_type(uint16_array)
""",
}

EXAMPLE = ROOT / "tests" / "python" / "typing_example.py"
INSPECTOR = ROOT / "src" / "python" / "dng_inspect"


class MypyRun:
    """The messages of one mypy --strict run, by file (a path as mypy prints
    it, relative to the folder it ran in or absolute, or as given here)."""

    def __init__(self, stdout: str, folder: Path):
        self.folder = folder
        self.messages: dict[Path, list[str]] = {}
        for line in stdout.splitlines():
            if match := re.match(r"(.+?\.pyi?):\d+: (?:error|note): ", line):
                self.messages.setdefault(self._key(match[1]), []).append(line)

    def _key(self, path) -> Path:
        return (self.folder / path).resolve()

    def of(self, path) -> list[str]:
        return self.messages.get(self._key(path), [])

    def errors(self, path) -> list[str]:
        return [m for m in self.of(path) if ": error: " in m]


@pytest.fixture(scope="session")
def mypy_run(tmp_path_factory) -> MypyRun:
    """One mypy --strict run for the whole session, over every file the
    tests below look at: the usage example and the inspector (which must
    check cleanly), one file per wrong use of _dng, and the uses of dng.
    Run from a directory of its own, so that no configuration or source tree
    of the project is picked up."""
    folder = tmp_path_factory.mktemp("mypy")
    for name, (line, _) in WRONG_USES.items():
        (folder / f"{name}.py").write_text(
            f'import pathlib\n\nimport _dng\n\nd = _dng.load_dng("a.dng")\n{line}\n')
    for name, text in DNG_USES.items():
        (folder / f"{name}.py").write_text(text)
    # mypy reads the dng these tests import: from site-packages by itself,
    # from elsewhere (PYTHONPATH) through MYPYPATH.
    env = dict(os.environ)
    location = Path(dng.__file__).resolve().parents[1]
    if str(location) not in map(str, (Path(p).resolve() for p in site.getsitepackages())):
        env["MYPYPATH"] = str(location)
    proc = run_mypy_tool(["mypy", "--strict", "--no-color-output", "--cache-dir",
                          str(folder / ".cache"), *sorted(p.name for p in folder.glob("*.py")),
                          str(EXAMPLE), str(INSPECTOR)], cwd=folder, env=env)
    run = MypyRun(proc.stdout, folder)
    # 1: errors found (the wrong uses); anything else is mypy failing to run.
    assert proc.returncode == 1, proc.stdout + proc.stderr
    unattributed = [line for line in proc.stdout.splitlines()[:-1]
                    if not any(line in lines for lines in run.messages.values())]
    assert not unattributed, unattributed
    return run


@pytest.fixture(scope="session")
def stubtest_run(tmp_path_factory):
    """stubtest of both compiled modules against their installed stubs, once
    for the session (with the project's mypy configuration for dng)."""
    return run_mypy_tool(["mypy.stubtest", "_dng", "dng._core", "--mypy-config-file",
                          str(ROOT / "pyproject.toml"), "--allowlist",
                          str(ROOT / "tests" / "python" / "stubtest_allowlist.txt")],
                         cwd=tmp_path_factory.mktemp("stubtest"))


def test_stub_is_installed_beside_the_module():
    assert INSTALLED_STUB.is_file(), "the stub is not installed as _dng-stubs/__init__.pyi"
    assert INSTALLED_STUB.read_text() == STUB_SOURCE.read_text(), (
        "the installed stub differs from src/bindings/compat/_dng.pyi: reinstall the package")


def test_stubtest(tmp_path, stubtest_run):
    """The installed stubs match the modules. stubtest reports success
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

    assert stubtest_run.returncode == 0, stubtest_run.stdout + stubtest_run.stderr
    assert "no issues found in 2 modules" in stubtest_run.stdout


def test_typed_use_passes(mypy_run):
    """The usage example and the inspector both check cleanly with --strict
    against the installed stub (the inspector's own import of _dng included)."""
    assert mypy_run.of(EXAMPLE) == []
    inspector = [m for path, lines in mypy_run.messages.items()
                 if path.is_relative_to(INSPECTOR.resolve()) for m in lines]
    assert inspector == []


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


@pytest.mark.parametrize("name", WRONG_USES)
def test_wrong_use_is_reported(mypy_run, name):
    """Exactly one error, on the line of the wrong use, of the expected kind."""
    (error,) = mypy_run.errors(f"{name}.py")
    assert error.startswith(f"{name}.py:6: error: ") and error.endswith(f"[{WRONG_USES[name][1]}]")


def test_dng_package_is_typed(mypy_run, stubtest_run):
    """dng is a typed package (py.typed, a stub for its compiled core): the
    stub matches the core, the package checks cleanly with --strict, and a
    wrong use of its functions is rejected."""
    assert stubtest_run.returncode == 0, stubtest_run.stdout + stubtest_run.stderr
    assert mypy_run.of("use_dng.py") == []
    assert mypy_run.errors("use_dng_wrong.py")
    keys = mypy_run.errors("use_dng_keys_wrong.py")
    assert [m.split(":")[1] for m in keys] == ["3", "4"], keys
    assert keys[0].endswith("[typeddict-item]") and keys[1].endswith("[index]")


def test_load_many_result_types(mypy_run):
    """mypy --strict sees what each combination of raw_only and errors
    yields."""
    revealed = [line.split("Revealed type is ")[1].strip('"').replace("builtins.", "")
                for line in mypy_run.of("load_many_types.py")]
    assert len(revealed) == len(mypy_run.of("load_many_types.py"))  # notes only, no error
    whole, raw, whole_or_failure, raw_or_failure, error, uint16_array = revealed
    assert whole.startswith(f"TypedDict(dng._result.LoadResult, {{'raw': {uint16_array}, ")
    assert whole_or_failure == f"{whole} | dng.batch.LoadFailure"
    assert raw == uint16_array
    assert raw_or_failure == f"{raw} | dng.batch.LoadFailure"
    assert error == "dng._core.DngError | OSError"


def test_package_checks_under_the_oldest_python(tmp_path):
    """The package's code, checked as the oldest Python that requires-python
    allows: a use of a newer standard library (os.process_cpu_count,
    collections.abc.Buffer at run time) fails here rather than on that
    interpreter."""
    requires = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["requires-python"]
    oldest = re.fullmatch(r">=\s*(\d+\.\d+)", requires)
    assert oldest, requires
    proc = run_mypy_tool(["mypy", "--python-version", oldest[1], "--config-file",
                          str(ROOT / "pyproject.toml"), "--cache-dir", str(tmp_path / ".cache"),
                          str(ROOT / "src" / "python" / "dng"), str(INSPECTOR)], cwd=ROOT)
    assert proc.returncode == 0, proc.stdout + proc.stderr
