import os
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
SAMPLES = ROOT.parent / "shared" / "dng-samples"
REFERENCE_TOOL = ROOT.parent / "shared" / "tools" / "dng_validate"

sys.path.insert(0, str(TESTS))

import dngbuild  # noqa: E402


def require_samples() -> Path:
    """The folder of real camera files; tests that need it skip where it is
    absent, except in CI, where it must be there."""
    if not SAMPLES.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"sample folder {SAMPLES} is missing in CI")
        pytest.skip(f"sample folder {SAMPLES} not present")
    return SAMPLES


def require_reference_tool() -> Path:
    """The format's reference tool (dng_validate); tests that need it skip
    where it is absent, except in CI, where it must be there."""
    if not (REFERENCE_TOOL.is_file() and os.access(REFERENCE_TOOL, os.X_OK)):
        if os.environ.get("CI") == "true":
            pytest.fail(f"reference tool {REFERENCE_TOOL} is missing in CI")
        pytest.skip(f"reference tool {REFERENCE_TOOL} not present")
    return REFERENCE_TOOL


def unnamed(error: BaseException) -> str:
    """An error's text without the path that dng names before it when the
    source was a path: the message itself."""
    text = str(error)
    name = getattr(error, "filename", None)
    if name is not None and not isinstance(error, OSError):
        prefix = f"{os.fsdecode(name)}: "
        assert text.startswith(prefix), text
        return text[len(prefix):]
    return text


@pytest.fixture
def samples() -> Path:
    return require_samples()


@pytest.fixture
def write(tmp_path):
    """write(data_or_ifd0, name=..., byteorder=...) -> path of a file holding
    the bytes, or the built directory tree."""
    counter = iter(range(1_000_000))

    def _write(data, name=None, byteorder="<"):
        if isinstance(data, dngbuild.Ifd):
            data = dngbuild.build(data, byteorder)
        path = tmp_path / (name or f"f{next(counter)}.dng")
        path.write_bytes(data)
        return str(path)

    return _write


@pytest.fixture
def make(write):
    """make(raw, byteorder='<', **dng_options) -> path of a DNG made by make_dng."""

    def _make(raw, byteorder="<", **options):
        return write(dngbuild.make_dng(raw, byteorder, **options))

    return _make
