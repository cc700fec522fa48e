"""The README is a newcomer's first read: short, and every code block in it
runs. The Python blocks run as written in a folder holding the files they
name (the Dask block runs in test_dask.py, on a local cluster); the shell
blocks name scripts that exist and parse."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
TEXT = README.read_text()
PYTHON = re.findall(r"```python\n(.*?)```", TEXT, re.S)
SHELL = re.findall(r"```sh\n(.*?)```", TEXT, re.S)


def test_readme_is_short():
    assert len(TEXT.splitlines()) < 250


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """photo.dng and a flight of three files, made by the demo's builder."""
    make = [sys.executable, str(ROOT / "scripts" / "make_sample.py")]
    subprocess.run(make + [str(tmp_path / "photo.dng")], check=True, capture_output=True)
    (tmp_path / "flight-042").mkdir()
    for k in range(3):
        subprocess.run(make + [str(tmp_path / "flight-042" / f"f{k}.dng")], check=True,
                       capture_output=True)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("code", [c for c in PYTHON if "LocalCluster" not in c],
                         ids=lambda c: c.splitlines()[-1][:40])
def test_python_blocks_run(folder, code, capsys):
    exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    assert "bad:" not in capsys.readouterr().out


def test_every_python_block_is_run():
    """One block runs under test_dask.py; the rest here."""
    assert sum("LocalCluster" in c for c in PYTHON) == 1 and len(PYTHON) >= 4


@pytest.mark.parametrize("line", [line for block in SHELL for line in block.splitlines()
                                  if line.startswith("bash ")])
def test_shell_blocks_name_scripts_that_parse(line):
    script = ROOT / line.split()[1]
    assert script.is_file()
    subprocess.run(["bash", "-n", str(script)], check=True)


def test_links_into_docs_resolve():
    for target in re.findall(r"\]\((docs/[^)#]+)\)", TEXT):
        assert (ROOT / target).is_file(), target
