import importlib.metadata
import os
import sys
from pathlib import Path
from typing import Any, NoReturn

import pytest

TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
SAMPLES = ROOT.parent / "shared" / "dng-samples"
REFERENCE_TOOL = ROOT.parent / "shared" / "tools" / "dng_validate"
CI = os.environ.get("CI") == "true"

# The test-only peers, by the name they import as (with their distribution's
# name): the independent readers and checkers the tests compare with, and the
# build and typing tools. None of them is a dependency of dng. In the
# project's environment (CI) every one must be there. DNG_TEST_PEERS=absent
# says that the run is in an environment holding the package and its runtime
# dependencies alone, as a user's (scripts/test_user_envs.sh): there a test
# that needs a peer skips, whether it asks for it (importorskip, peer_missing)
# or simply imports it.
TEST_PEERS = {"rawpy": "rawpy", "tifffile": "tifffile", "imagecodecs": "imagecodecs",
              "cv2": "opencv-python-headless", "pidng": "pidng", "mypy": "mypy",
              "pybind11": "pybind11", "scikit_build_core": "scikit-build-core", "build": "build"}
PEERS_ABSENT = os.environ.get("DNG_TEST_PEERS") == "absent"

sys.path.insert(0, str(TESTS))

import dngbuild  # noqa: E402


def pytest_sessionstart(session):
    """In CI every test-only peer is installed (requirements-dev.txt): a
    missing one stops the run here rather than skipping its tests."""
    if CI and not PEERS_ABSENT:
        missing = []
        for distribution in TEST_PEERS.values():
            try:
                importlib.metadata.distribution(distribution)
            except importlib.metadata.PackageNotFoundError:
                missing.append(distribution)
        if missing:
            raise pytest.UsageError(f"test-only peers missing in CI: {', '.join(missing)} "
                                    "(scripts/setup.sh installs requirements-dev.txt)")


def absent_by_design(name: str) -> str:
    """The reason a test that needs the test-only peer `name` skips where
    peers are absent by design."""
    return f"needs {name}, a test-only peer (DNG_TEST_PEERS=absent)"


def peer_missing(what: str) -> NoReturn:
    """A test-only peer (a package or a program) is not there: the test
    fails in CI, where every one is installed, unless peers are absent by
    design; elsewhere it skips."""
    if PEERS_ABSENT:
        pytest.skip(absent_by_design(what))
    if CI:
        pytest.fail(f"{what} is missing in CI (scripts/setup.sh installs it)")
    pytest.skip(f"{what} not installed")


def _absent_peer(excinfo) -> str | None:
    """The test-only peer whose import failed, where peers are absent by
    design."""
    if PEERS_ABSENT and excinfo is not None and excinfo.errisinstance(ModuleNotFoundError):
        name = (excinfo.value.name or "").partition(".")[0]
        if name in TEST_PEERS:
            return name
    return None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    name = _absent_peer(call.excinfo)
    if name is not None and report.failed:
        report.outcome = "skipped"
        report.longrepr = (str(item.path), item.location[1] or 0,
                           f"Skipped: {absent_by_design(name)}")


def require_samples() -> Path:
    """The folder of real camera files; tests that need it skip where it is
    absent, except in CI, where it must be there."""
    if not SAMPLES.is_dir():
        if CI:
            pytest.fail(f"sample folder {SAMPLES} is missing in CI")
        pytest.skip(f"sample folder {SAMPLES} not present")
    return SAMPLES


def require_reference_tool() -> Path:
    """The format's reference tool (dng_validate); tests that need it skip
    where it is absent, except in CI, where it must be there."""
    if not (REFERENCE_TOOL.is_file() and os.access(REFERENCE_TOOL, os.X_OK)):
        if CI:
            pytest.fail(f"reference tool {REFERENCE_TOOL} is missing in CI")
        pytest.skip(f"reference tool {REFERENCE_TOOL} not present")
    return REFERENCE_TOOL


def require_extra(name: str, extra: str) -> Any:
    """The module of one of the package's extras; a test module that needs it
    skips where it is absent, except in CI, where the extras are installed."""
    try:
        return importlib.import_module(name)
    except ImportError:
        if os.environ.get("CI") == "true":
            raise  # in CI the extra is installed: its absence is a failure
        pytest.skip(f"{name} is not installed (pip install 'dng[{extra}]')",
                    allow_module_level=True)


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
