"""dng.build_info() and what a build reads. Each coding whose decoder needs a
library reads exactly when build_info() names that library, and is refused
otherwise with the reason, naming the DNG_WITH_ option.

True of any build: test_build_options.py runs this file again against a
module built with every library left out."""

import re

import numpy as np
import pytest

import dng
from coding_files import coding_files, preview_files
from conftest import PEERS_ABSENT, absent_by_design
from dng_inspect import cli

# What build_info() says of each part with its library in: the library and
# the version it reports at run time.
LIBRARIES = {
    "jpeg_xl": r"libjxl \d+\.\d+\.\d+",
    "lossy_jpeg": r"libjpeg-turbo \d+\.\d+\.\d+|libjpeg \d+[a-z]?",
    "threads": r"oneTBB \d{4}\.\d+.*",
}


def test_build_info_names_each_part():
    info = dng.build_info()
    assert list(info) == ["version", "lossless_jpeg", *LIBRARIES]
    # The core is the one of this package, not left over from another build.
    assert info["version"] == dng.__version__
    assert info["lossless_jpeg"] == "built in"
    for part, library in LIBRARIES.items():
        assert info[part] is None or re.fullmatch(library, info[part]), (part, info[part])


def read_raw(data: bytes):
    # Two threads: the pool where there is one, the calling thread else.
    return dng.load_raw(memoryview(data), threads=2)


def read_preview(data: bytes):
    with dng.DngFile(memoryview(data)) as file:
        return file.preview()


def coding_cases() -> list:
    """(case, read) of each coding file and preview file, by name. They are
    encoded with imagecodecs: where test-only peers are absent by design,
    one case that skips."""
    try:
        files, previews = coding_files(), preview_files()
    except ModuleNotFoundError as error:
        if not PEERS_ABSENT:
            raise
        return [pytest.param(None, None, id="every-coding",
                             marks=pytest.mark.skip(reason=absent_by_design(str(error.name))))]
    return [*(pytest.param(files[name], read_raw, id=name) for name in files),
            *(pytest.param(previews[name], read_preview, id=name) for name in previews)]


@pytest.mark.parametrize("case, read", coding_cases())
def test_coding_reads_exactly_when_its_library_is_in(case, read):
    if dng.build_info()[case.part] is not None:
        np.testing.assert_array_equal(read(case.data), case.pixels)
        return
    with pytest.raises(dng.UnsupportedError) as refused:
        read(case.data)
    reason = rf"built with {case.option}=(OFF|AUTO and .+ not found)"
    assert re.fullmatch(re.escape(case.refusal) + rf" \({reason}\)", str(refused.value)), \
        str(refused.value)


def test_inspect_version_shows_the_build(capsys):
    with pytest.raises(SystemExit) as done:
        cli.main(["--version"])
    assert done.value.code == 0
    first, *parts = capsys.readouterr().out.splitlines()
    assert first == f"dng-inspect {dng.__version__}"
    info = dng.build_info()
    assert parts == [f"{part}: {info[part] or 'not in this build'}"
                     for part in ("lossless_jpeg", *LIBRARIES)]
