"""The final render works through each row in spans of pixels, with vector
loops and their remainders: a pixel's colour must not depend on where in a
span it falls. The same pixels laid out as one long row and as one column
(every span cut elsewhere) render to the same samples, with every step of
the look in use."""

from __future__ import annotations

import numpy as np
import pytest

import dngbuild
from dng import _core
from dngbuild import FLOAT, LONG, UNDEFINED, Entry


def table(hues: int, sats: int, vals: int, seed: int) -> list[float]:
    rng = np.random.default_rng(seed)
    shape = (vals, hues, sats)
    cells = np.stack([rng.uniform(-30, 30, shape), rng.uniform(0.6, 1.4, shape),
                      rng.uniform(0.7, 1.3, shape)], -1)
    return [float(v) for v in cells.ravel()]


LOOK_TAGS = {
    50937: Entry(50937, LONG, [18, 6, 4]),  # ProfileHueSatMapDims
    50938: Entry(50938, FLOAT, table(18, 6, 4, 1)),
    51107: Entry(51107, LONG, 1),  # ProfileHueSatMapEncoding: sRGB
    50981: Entry(50981, LONG, [12, 5, 1]),  # ProfileLookTableDims
    50982: Entry(50982, FLOAT, table(12, 5, 1, 2)),
    50940: Entry(50940, FLOAT, [0, 0, 0.3, 0.2, 0.7, 0.8, 1, 1]),  # ProfileToneCurve
}


@pytest.mark.parametrize("options", [
    {"look": True, "transfer": True, "bits": 8},
    {"look": True, "transfer": True, "bits": 16},
    {"look": True, "transfer": True},
    {"transfer": True, "bits": 16},
])
def test_a_pixel_renders_alike_wherever_its_span_cuts(tmp_path, options):
    # A map of one point: its gain depends on the pixel alone, not its place.
    gains = 1.0 + np.linspace(1.5, 0.0, 33).reshape(1, 1, 33)
    raw_tags = {52525: Entry(52525, UNDEFINED, dngbuild.gain_table_map(gains))}
    path = tmp_path / "look.dng"
    path.write_bytes(dngbuild.make_dng(np.full((8, 8, 3), 20000, np.uint16),
                                       ifd0_tags=LOOK_TAGS, raw_tags=raw_tags))
    rng = np.random.default_rng(27)
    # 517 = 4 spans of 128 and 5 over; the column is one pixel a row.
    pixels = rng.uniform(-0.05, 1.05, (517, 3)).astype(np.float32)
    pixels[::7] = pixels[::7, :1]  # greys, and ties between channels
    pixels[3::11, 1] = pixels[3::11, 0]
    row = _core._render(pixels[np.newaxis], path, dict(options, crop=False))
    column = _core._render(pixels[:, np.newaxis], path, dict(options, crop=False))
    np.testing.assert_array_equal(row[0], column[:, 0])
