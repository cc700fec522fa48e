"""JPEG XL and lossy JPEG tiles from hostile files: cut short or changed,
every call ends in a result or a DngError, libjxl's and libjpeg's errors
never end the process, and their decoders are freed on every path (no
descriptor or memory left after ten thousand failing calls)."""

from __future__ import annotations

import io
import os
import random

import jxlbuild
import numpy as np
import pytest
from conftest import require_samples
from test_robustness import flipped, open_fds, rss_bytes, truncations

import dng


@pytest.fixture(scope="module")
def jxl_file() -> bytes:
    image = jxlbuild.linear_raw(10, size=(96, 160))
    data, _ = jxlbuild.tifffile_dng(image, 10, tile=(64, 48))
    return data


def lossy_sample() -> bytes:
    return (require_samples() / "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng").read_bytes()


def outcome(data, threads: int | None = None):
    try:
        return dng.load_raw(io.BytesIO(data) if isinstance(data, bytes) else data, threads=threads)
    except (dng.DngError, MemoryError) as e:
        return e


@pytest.mark.parametrize("which", ["jxl", "lossy-jpeg"])
def test_cut_short_or_changed(jxl_file, which):
    data = jxl_file if which == "jxl" else lossy_sample()
    good = dng.load_raw(io.BytesIO(data))
    rng = random.Random(7)
    variants = [data[:n] for n in truncations(len(data), rng)] + flipped(data, rng, 40)
    for variant in variants:
        result = outcome(variant)
        assert isinstance(result, (np.ndarray, dng.DngError, MemoryError))
    np.testing.assert_array_equal(dng.load_raw(io.BytesIO(data)), good)


def first_tile_damaged(data: bytes) -> bytes:
    """The file with the middle of its first tile's stream zeroed: the
    decoder takes it up and fails in the middle."""
    import tifffile
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        page = tif.pages[0].pages[0]
        offset, count = page.dataoffsets[0], page.databytecounts[0]
    out = bytearray(data)
    out[offset + count // 3: offset + 2 * count // 3] = bytes(2 * count // 3 - count // 3)
    return bytes(out)


def test_failing_decoder_calls_leave_nothing_behind(jxl_file):
    """Tiles that each decoder rejects, from memory and from open files."""
    sources = [first_tile_damaged(jxl_file), first_tile_damaged(lossy_sample())]
    for data in sources:
        assert isinstance(outcome(data), dng.DngError)

    def fail_many(n):
        for i in range(n):
            data = sources[i % 2]
            outcome(data if i % 4 < 2 else memoryview(data), threads=1 + i % 2)

    under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
    fail_many(500)  # warm-up: interpreter caches, allocator pools
    fds, rss = open_fds(), rss_bytes()
    fail_many(500 if under_asan else 10_000)
    assert open_fds() == fds
    if under_asan:
        return  # ASan holds freed memory back; LeakSanitizer covers the C++ side
    assert rss_bytes() - rss < 2 << 20
