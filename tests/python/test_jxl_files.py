"""JPEG XL DNG files made by jxlbuild from real sensor data, checked with
tifffile and imagecodecs: their layout (a phone's: preview in IFD0, raw in
a SubIFD, DNG 1.7, tiles with partial edges, both byte orders) and their
pixels. The tests that read them with the dng package skip until it is
built; so do those of Camera Raw's lossy JPEG samples.
"""

from __future__ import annotations

import io
import shutil

import numpy as np
import pytest
from conftest import peer_missing, require_samples

import jxlbuild


def _need(condition: bool, what: str):
    if not condition:
        peer_missing(what)


@pytest.fixture(scope="module")
def made() -> dict[str, tuple[bytes, np.ndarray]]:
    require_samples()
    imagecodecs = pytest.importorskip("imagecodecs")
    _need(imagecodecs.JPEGXL.available, "imagecodecs with JPEG XL")
    _need(shutil.which("cjxl") is not None, "cjxl (libjxl-tools)")
    return jxlbuild.test_files()


NAMES = [
    "tifffile-linear10-lossless-le", "tifffile-linear10-lossless-be",
    "tifffile-linear10-lossy-le", "tifffile-linear12-lossless-be",
    "tifffile-cfa12-lossless-le", "tifffile-cfa10-lossy-be",
    "cjxl-linear10-lossless-le", "cjxl-linear10-lossless-be", "cjxl-linear10-lossy-le",
    "cjxl-cfa10-lossless-be", "cjxl-cfa12-quarters-le",
]


def test_every_made_file_is_checked(made):
    assert sorted(made) == sorted(NAMES)


def _source(name: str, shape: tuple[int, ...]) -> np.ndarray:
    """The sensor image a file was made from, made again."""
    bits = int(name.split("-")[1][-2:])
    if "linear" in name:
        return jxlbuild.linear_raw(bits, shape[:2])
    return jxlbuild.cfa_raw(bits, shape)


@pytest.mark.parametrize("name", NAMES)
def test_layout(made, name):
    import tifffile

    data, expected = made[name]
    linear = "linear" in name
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        assert tif.byteorder == ("<" if name.endswith("-le") else ">")
        ifd0 = tif.pages[0]
        assert ifd0.subfiletype == 1 and ifd0.photometric == 2 and ifd0.bitspersample == 8
        assert tuple(ifd0.tags["DNGVersion"].value) == (1, 7, 0, 0)
        assert len(ifd0.pages) == 1
        raw = ifd0.pages[0]
        tags = raw.tags
        assert raw.subfiletype == 0
        assert tags["Compression"].value == 52546
        assert tags["PhotometricInterpretation"].value == (34892 if linear else 32803)
        assert raw.samplesperpixel == (3 if linear else 1)
        assert raw.bitspersample == int(name.split("-")[1][-2:])
        assert raw.shape == expected.shape
        # Tiles overhang the image at the right and the bottom.
        assert raw.imagewidth % raw.tilewidth and raw.imagelength % raw.tilelength
        across = -(-raw.imagewidth // raw.tilewidth)
        down = -(-raw.imagelength // raw.tilelength)
        assert len(raw.dataoffsets) == across * down
        interleaved = "quarters" in name
        assert ("RowInterleaveFactor" in tags) == interleaved
        assert (52547 in tags) == interleaved
        # Every tile is a bare JPEG XL codestream of the full tile, at the
        # file's depth, lossy ones in XYB.
        import imagecodecs

        fh = tif.filehandle
        for offset, count in zip(raw.dataoffsets, raw.databytecounts):
            fh.seek(offset)
            stream = fh.read(count)
            assert stream[:2] == b"\xff\x0a"
            info = imagecodecs.jpegxl_decode(stream, _info=True)
            assert info["shape"] == (raw.tilelength, raw.tilewidth) + expected.shape[2:]
            assert info["bitspersample"] == raw.bitspersample
            assert info["xyb"] == ("lossy" in name)


@pytest.mark.parametrize("name", NAMES)
def test_pixels(made, name):
    """tifffile with imagecodecs decodes the expected image (in stored order
    for the interleaved file); lossless files hold the sensor data exactly,
    lossy ones stay near it."""
    data, expected = made[name]
    stored = jxlbuild.read_raw(data)
    if "quarters" in name:
        assert np.array_equal(stored, jxlbuild.interleave(expected, 2, 2))
    else:
        assert np.array_equal(stored, expected)
    source = _source(name, expected.shape)
    if "lossy" in name:
        error = np.abs(expected.astype(np.int64) - source)
        top = (1 << int(name.split("-")[1][-2:])) - 1
        # Linear data coded at distance 1: the mean error is 1.7% of the
        # range for imagecodecs' tiles, 0.5% for cjxl's (which code them as
        # sRGB-encoded values).
        assert error.mean() < 0.03 * top
        assert not np.array_equal(expected, source)
    else:
        assert np.array_equal(expected, source)


def test_interleave_fields():
    image = np.arange(5 * 4).reshape(5, 4)
    assert jxlbuild.field_order(5, 2).tolist() == [0, 2, 4, 1, 3]
    assert jxlbuild.interleave(image, 2, 2)[:, 0].tolist() == [0, 8, 16, 4, 12]
    assert jxlbuild.interleave(image, 2, 2)[0].tolist() == [0, 2, 1, 3]


# ---- Read with the dng package ------------------------------------------------------


def _load_raw(dng, path: str) -> np.ndarray:
    return dng.load_raw(path)


@pytest.mark.parametrize("name", NAMES)
def test_dng_reads_made_files(made, name, write):
    dng = pytest.importorskip("dng")
    data, expected = made[name]
    raw = _load_raw(dng, write(data))
    assert raw.shape == expected.shape
    if "lossy" in name:
        # Another libjxl version decoded `expected`.
        assert np.abs(raw.astype(np.int64) - expected).max() <= jxlbuild.LOSSY_TOLERANCE
    else:
        assert np.array_equal(raw, expected)


@pytest.mark.parametrize("file", [
    "canon-6d-acr-linearraw-lossyjpeg-tiled.dng",
    "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng",
])
def test_dng_reads_camera_raw_lossy_jpeg(file):
    """Camera Raw's lossy DNGs (8-bit LinearRaw, YCbCr JPEG tiles): the same
    samples as tifffile with imagecodecs."""
    import tifffile

    dng = pytest.importorskip("dng")
    path = require_samples() / file
    with tifffile.TiffFile(path) as tif:
        expected = tif.pages[0].pages[0].asarray()
    raw = _load_raw(dng, str(path))
    assert np.array_equal(raw, expected)
