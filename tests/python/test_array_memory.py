"""The memory of the large arrays dng returns: NumPy arrays that own their
data, from a handler that keeps a few freed blocks for the next load."""

from __future__ import annotations

import gc
import threading

import numpy as np
import pytest

import dng
import dngbuild
from dng import _core

# 2048 x 1536 uint16: 6 MiB, above the size from which blocks are kept.
RAW = (np.arange(2048 * 1536, dtype=np.uint32) * 7919 % 4096).astype(np.uint16).reshape(1536, 2048)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.dng"
    path.write_bytes(dngbuild.make_dng(RAW, bits_per_sample=16, compression=7,
                                       tile_size=(256, 256)))
    return path


def test_arrays_own_their_memory_and_blocks_are_reused(big):
    first = dng.load_raw(big)
    assert first.flags.owndata and first.base is None and first.flags.writeable
    np.testing.assert_array_equal(first, RAW)
    first[:] = 0xFFFF  # a reused block must not show what was left in it
    del first
    gc.collect()
    blocks, size = _core._array_cache()
    assert blocks >= 1 and size >= RAW.nbytes
    second = dng.load_raw(big)
    np.testing.assert_array_equal(second, RAW)
    assert _core._array_cache()[0] == blocks - 1
    # NumPy's own operations on the array (a resize reallocates) still work.
    second.resize(RAW.size + 10, refcheck=False)
    assert (second[-10:] == 0).all()
    np.testing.assert_array_equal(second[:RAW.size].reshape(RAW.shape), RAW)


def test_loads_on_threads_share_the_cache(big):
    results = [None] * 8

    def load(k):
        results[k] = dng.load_raw(big, threads=1)

    for rounds in range(2):
        threads = [threading.Thread(target=load, args=(k,)) for k in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in results:
            np.testing.assert_array_equal(r, RAW)
        results = [None] * 8
    blocks, size = _core._array_cache()
    assert blocks <= 4 and size <= 512 << 20  # the cache's bounds


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("short", [0, 100, RAW.nbytes // 2])
def test_uncompressed_strips_into_a_reused_block(byteorder, short):
    # Strips that cover the image are read into the block as it comes, with
    # no pass of zeros first; strips that stop short leave zeros after them,
    # not what a previous array left in the block.
    data = dngbuild.make_dng(RAW, byteorder, raw_tags={"StripByteCounts": RAW.nbytes - short})
    dirty = dng.load_raw(memoryview(data))
    dirty[:] = 0xABCD
    del dirty
    gc.collect()
    raw = dng.load_raw(memoryview(data))
    whole = (RAW.nbytes - short) // 2
    np.testing.assert_array_equal(raw.reshape(-1)[:whole], RAW.reshape(-1)[:whole])
    assert (raw.reshape(-1)[whole:] == 0).all()
