"""Each entry point in a process of its own, as a user's script or the
shell runs it: the process exits with its own status, and nothing fatal is
printed on the way out. The pytest process never exits between tests, so a
fault that only shows once the interpreter finalises (a Python object
released after that, a thread of the pool still running) is seen here and
nowhere else."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import dngbuild as B

RAW = (np.arange(16 * 24, dtype=np.uint32) * 523 % 4096).astype(np.uint16).reshape(16, 24)
OPCODE_LIST_2 = B.opcode_list([B.opcode(B.Op.GainMap, B.gain_map_params(
    B.opcode_area(0, 0, 16, 24), np.full((2, 2), 1.25)))])

# What each child runs; `path` is a DNG with a preview and an OpcodeList2,
# `bad` a file that is no DNG.
PYTHON_CASES = {
    "dng.load": "import dng; dng.load(path)['raw'].sum()",
    "dng.load_raw": "import dng; dng.load_raw(path, threads=2).sum()",
    "dng.read_metadata": "import dng; dng.read_metadata(path)",
    "DngFile.raw": "import dng\nwith dng.DngFile(path, threads=2) as f: f.raw().sum()",
    "DngFile.metadata": "import dng\nwith dng.DngFile(path) as f: f.metadata",
    "DngFile.ifds": "import dng\nwith dng.DngFile(path) as f: f.ifds",
    "DngFile.previews": "import dng\nwith dng.DngFile(path) as f: f.previews, f.preview().sum()",
    "dng.develop-stage-2": "import dng; dng.develop(path, stage=2).image.sum()",
    "dng.develop-final-look": ("import dng; "
                               "dng.develop(path, look=True, transfer=True, bits=8).image.sum()"),
    "dng.load_many": ("import dng; r = list(dng.load_many([path, bad, path], errors='return')); "
                      "assert isinstance(r[1], dng.LoadFailure)"),
    "dng.opcodes.parse": ("import dng, dng.opcodes; "
                          "assert dng.opcodes.parse(dng.load(path)['opcode_list_2'])"),
    "_dng.load_dng": "import _dng; _dng.load_dng(path)['raw'].sum()",
    "_dng.load_dng_raw_only": "import _dng; _dng.load_dng_raw_only(path).sum()",
}

# What the interpreter, the C library or a sanitizer prints when a process
# dies or goes wrong on its way out.
FATAL = ("Fatal Python error", "Aborted", "Segmentation fault", "core dumped", "Traceback",
         "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
         "terminate called")


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exit")
    path = folder / "photo.dng"
    path.write_bytes(B.make_dng(RAW, ">", preview="after",
                                raw_tags=B.opcode_tags({2: OPCODE_LIST_2})))
    bad = folder / "bad.dng"
    bad.write_bytes(b"II*\x00" + b"\xff" * 60)
    return path, bad


def inspector() -> Path:
    """The console script pip installed beside this interpreter."""
    script = Path(sys.executable).parent / "dng-inspect"
    assert script.is_file(), f"{script} is not installed"
    return script


@pytest.mark.parametrize("case", [*PYTHON_CASES, "dng-inspect-file", "dng-inspect-folder"])
def test_process_exits_cleanly(case, files, tmp_path):
    """0 for every call, 1 for dng-inspect over a folder holding a file it
    cannot read (the table still lists
    every file); stderr free of any fatal
    report."""
    path, bad = files
    if case in PYTHON_CASES:
        code = f"import sys\npath, bad = sys.argv[1:]\n{PYTHON_CASES[case]}\n"
        args, expected = [sys.executable, "-c", code, str(path), str(bad)], 0
    elif case == "dng-inspect-file":
        args, expected = [inspector(), path], 0
    else:
        args, expected = [inspector(), path.parent], 1
    proc = subprocess.run([str(a) for a in args], cwd=tmp_path, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    fatal = [line for line in proc.stderr.splitlines() if any(f in line for f in FATAL)]
    assert (proc.returncode, fatal) == (expected, []), proc.stderr[-3000:]
    if case == "dng-inspect-folder":
        rows = {Path(line.split("\t")[0]).name: line.split("\t")[4]
                for line in proc.stdout.splitlines()}
        assert rows["photo.dng"] == "ok" and rows["bad.dng"] == "failed", proc.stdout
