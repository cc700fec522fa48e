"""Lossless JPEG with restart intervals (DRI and RST0-7), read by dng and not
by _dng. The streams are DCMTK's (its IJG-based lossless library, driven by
tests/cpp/data/ljpeg/make_fixtures.sh), with the samples they encode; each is
wrapped as the tiles or the strip of a DNG."""

from __future__ import annotations

from pathlib import Path

import dngbuild
import hostile
import numpy as np
import pytest

import _dng
import dng

DATA = Path(__file__).resolve().parents[1] / "cpp" / "data" / "ljpeg"


def fixtures() -> list[tuple]:
    rows = []
    for line in (DATA / "restart_fixtures.txt").read_text().split("\n"):
        if line.strip():
            stream, raw, x, y, nf, _, predictor, pt, lines = line.split()
            rows.append((stream, raw, int(x), int(y), int(nf), int(pt), int(lines)))
    return rows


def frame_samples(raw: str, x: int, y: int, nf: int, pt: int) -> np.ndarray:
    samples = np.fromfile(DATA / raw, dtype="<u2")[: x * y * nf]
    return ((samples >> pt) << pt).reshape(y, x * nf)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("layout", ["tiles", "strip"])
@pytest.mark.parametrize("stream, raw, x, y, nf, pt, lines", fixtures(),
                         ids=[f[0].removesuffix(".jpg") for f in fixtures()])
def test_restart_interval_streams(write, stream, raw, x, y, nf, pt, lines, layout, byteorder):
    data = (DATA / stream).read_bytes()
    frame = frame_samples(raw, x, y, nf, pt)
    # Three components are a LinearRaw pixel; one or two a CFA row of X Nf
    # samples (two components at half width, as DNG writers factor tiles).
    spp, photometric = (3, 34892) if nf == 3 else (1, 32803)
    width = x * nf // spp
    if layout == "tiles":
        entries = dngbuild.tile_entries([data] * 4, width, y)
        expected = np.tile(frame, (2, 2)).reshape(2 * y, 2 * width, spp)
        size = (2 * width, 2 * y)
    else:
        entries = [dngbuild.Entry("RowsPerStrip", dngbuild.LONG, y),
                   dngbuild.Entry("StripOffsets", dngbuild.LONG, dngbuild.Chunks([data])),
                   dngbuild.Entry("StripByteCounts", dngbuild.LONG, len(data))]
        expected = frame.reshape(y, width, spp)
        size = (width, y)
    ifd = hostile.raw_ifd(*size, 7, entries, spp=spp, photometric=photometric)
    path = write(hostile.dng(ifd, byteorder))
    if spp == 1:
        expected = expected[..., 0]
    for threads in (1, 2):
        np.testing.assert_array_equal(dng.load_raw(path, threads=threads), expected)
    # _dng ends a stream at its first restart marker: what follows decodes
    # from zero bits, so its samples differ.
    assert not np.array_equal(_dng.load_dng_raw_only(path), expected)
