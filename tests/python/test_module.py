"""The module's face: attributes, docstrings, argument conversion, errors."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _dng

LOAD_DNG_DOC = (
    "load_dng(path: str) -> dict\n\n"
    "Parse a DNG file and return a dict of metadata + raw pixel array.\n\n"
    "Args:\n    path: Path to the .dng file.\n\n"
    "Returns:\n"
    "    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
    "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
    "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc.\n"
)
RAW_ONLY_DOC = (
    "load_dng_raw_only(path: str) -> numpy.typing.NDArray[numpy.uint16]\n\n"
    "Parse a DNG file and return only the raw pixel array.\n"
    "For CFA data: (H, W) uint16.\n"
    "For LinearRaw data: (H, W, C) uint16.\n"
)


def test_module_attributes():
    assert _dng.__doc__ == "DNG parser for corvel project (multi-vendor: DJI, Apple ProRAW)"
    assert _dng.__version__ == "0.1.0" and type(_dng.__version__) is str
    assert _dng.load_dng.__doc__ == LOAD_DNG_DOC
    assert _dng.load_dng_raw_only.__doc__ == RAW_ONLY_DOC


@pytest.fixture
def cfa_file(make):
    return make(np.arange(48, dtype=np.uint16).reshape(6, 8))


@pytest.mark.parametrize("convert", [str, os.fsencode, lambda p: bytearray(os.fsencode(p))],
                         ids=["str", "bytes", "bytearray"])
@pytest.mark.parametrize("fn", [_dng.load_dng_raw_only, lambda p: _dng.load_dng(p)["raw"]],
                         ids=["raw_only", "load_dng"])
def test_path_forms_read_the_same_file(cfa_file, convert, fn):
    np.testing.assert_array_equal(fn(convert(cfa_file)), np.arange(48).reshape(6, 8))


def test_path_as_keyword(cfa_file):
    assert _dng.load_dng(path=cfa_file)["width"] == 8
    assert _dng.load_dng_raw_only(path=cfa_file).shape == (6, 8)


@pytest.mark.parametrize("args, kwargs", [
    ((pathlib.Path("x.dng"),), {}),
    ((None,), {}),
    ((3,), {}),
    (("\udc80.dng",), {}),  # a lone surrogate cannot be encoded as UTF-8
    ((), {}),
    (("a.dng", "b.dng"), {}),
    ((), {"file": "a.dng"}),
])
@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
def test_rejected_arguments_raise_type_error(fn, args, kwargs):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        fn(*args, **kwargs)


@pytest.mark.parametrize("convert", [str, os.fsencode, lambda p: bytearray(os.fsencode(p))],
                         ids=["str", "bytes", "bytearray"])
@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
@pytest.mark.parametrize("tail", ["\0", "\0junk", "\0/../other.dng"])
def test_path_with_a_nul_byte_is_refused(cfa_file, convert, fn, tail):
    """The file system would end the path at the NUL and open the file named
    before it, which exists here: refused as open() refuses it."""
    with pytest.raises(ValueError) as err:
        fn(convert(cfa_file + tail))
    assert str(err.value) == "embedded null byte"


def test_utf8_path_reaches_the_file_system(tmp_path, cfa_file):
    named = tmp_path / "caméra-ü.dng"
    shutil.copy(cfa_file, named)
    assert _dng.load_dng(str(named))["height"] == 6
    assert _dng.load_dng(os.fsencode(named))["height"] == 6


@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
def test_missing_file(tmp_path, fn):
    path = str(tmp_path / "nope.dng")
    with pytest.raises(RuntimeError) as err:
        fn(path)
    assert str(err.value) == "Cannot open file: " + path


@pytest.mark.parametrize("content, message", [
    (b"", "Invalid TIFF byte order mark"),
    (b"I", "Invalid TIFF byte order mark"),
    (b"IM*\0\x08\0\0\0", "Invalid TIFF byte order mark"),
    (b"II\0*\x08\0\0\0", "Invalid TIFF magic number: 10752"),
    (b"II+\0\x08\0\0\0", "Invalid TIFF magic number: 43"),
    (b"II*\0\x08\0", "Read failed at offset 4 len 4"),
])
def test_parse_failures_reach_python_unchanged(write, content, message):
    path = write(content)
    for fn in (_dng.load_dng, _dng.load_dng_raw_only):
        with pytest.raises(RuntimeError) as err:
            fn(path)
        assert str(err.value) == message


def test_directory_path_is_refused(tmp_path):
    with pytest.raises(RuntimeError, match="^Invalid TIFF byte order mark$"):
        _dng.load_dng(str(tmp_path))


@pytest.fixture
def import_under_version(tmp_path):
    """Runs `code` in a fresh 3.13 interpreter whose version text reads
    `version`: a preloaded Py_GetVersion stands in for another interpreter."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the version shim")

    def run(version, code):
        src = tmp_path / "shim.c"
        src.write_text('const char *Py_GetVersion(void) { return "%s"; }\n' % version)
        shim = tmp_path / "shim.so"
        subprocess.run([cc, "-shared", "-fPIC", "-o", str(shim), str(src)], check=True)
        env = dict(os.environ, LD_PRELOAD=str(shim))
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              env=env).stdout.strip()

    return run


@pytest.mark.parametrize("version", ["3.12.9 (main) [GCC]", "3.130 (main) [GCC]", "4.13.0"])
def test_other_interpreter_version_is_refused(import_under_version, version):
    out = import_under_version(version, "try:\n    import _dng\nexcept ImportError as e:\n    print(e)")
    assert out == ("Python version mismatch: module was compiled for Python 3.13, "
                   f"but the interpreter version is incompatible: {version}.")


def test_patch_release_passes_the_version_check(import_under_version):
    assert import_under_version("3.13.99 (main)", "import _dng; print(_dng.__version__)") == "0.1.0"
