"""The raw pixel array: shape, dtype, layout, ownership."""

import numpy as np
import pytest
from dngbuild import SHORT, Entry

import _dng


@pytest.mark.parametrize("spp, raw_shape, expected_shape", [
    (None, (3, 5), (3, 5)),      # SamplesPerPixel absent: one sample per pixel
    (1, (3, 5), (3, 5)),
    (2, (3, 5, 2), (3, 5, 2)),
    (3, (3, 5, 3), (3, 5, 3)),
    (4, (3, 5, 4), (3, 5, 4)),
])
def test_shape_follows_samples_per_pixel(make, spp, raw_shape, expected_shape):
    raw = np.arange(np.prod(raw_shape), dtype=np.uint16).reshape(raw_shape)
    tags = {"SamplesPerPixel": None if spp is None else Entry("SamplesPerPixel", SHORT, spp)}
    a = _dng.load_dng_raw_only(make(raw, raw_tags=tags))
    assert a.shape == expected_shape
    # Element (y, x, c) is sample (y * W + x) * S + c of the file.
    np.testing.assert_array_equal(a.reshape(-1), raw.reshape(-1))


def test_array_is_a_fresh_owned_copy(make):
    raw = np.array([[0, 65535, 32768], [1, 2, 3]], dtype=np.uint16)
    path = make(raw)
    a = _dng.load_dng_raw_only(path)
    assert a.dtype == np.uint16 and a.strides == (6, 2)
    assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata and a.base is None
    assert a.max() == 65535  # all 16 bits, never negative
    a[:] = 7
    b = _dng.load_dng_raw_only(path)
    np.testing.assert_array_equal(b, raw)
    d = _dng.load_dng(path)
    assert d["raw"] is not b
    np.testing.assert_array_equal(d["raw"], b)
    assert d["raw"].shape == b.shape and d["raw"].dtype == b.dtype


def test_linear_raw_strides(make):
    raw = np.arange(2 * 3 * 3, dtype=np.uint16).reshape(2, 3, 3)
    a = _dng.load_dng_raw_only(make(raw))
    assert a.strides == (18, 6, 2)
    assert list(a[0, 0]) == [0, 1, 2] and a[0, 1, 0] == 3


@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (0, 4, 3)])
def test_empty_image(make, shape):
    raw = np.zeros(shape, dtype=np.uint16)
    assert _dng.load_dng_raw_only(make(raw, thumbnail=False, rows_per_strip=1)).shape == shape
