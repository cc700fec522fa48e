"""Writes a small DNG made by the project's test builder: a 256 x 192 Bayer
image (RGGB, 12-bit) of a colour chart under a soft light, in lossless JPEG
tiles, with colour matrices, neutral, Exif exposure data, a noise profile and
an opcode list.

usage: python scripts/make_sample.py OUT.dng
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from dngbuild import DOUBLE, SHORT, UNDEFINED, Entry, make_dng  # noqa: E402


# Linear RGB of the chart's patches, four rows of six, as a colour checker
# lays them out: naturals, then saturated colours, then a grey ramp.
CHART = np.array([
    [[0.17, 0.09, 0.06], [0.54, 0.30, 0.22], [0.12, 0.19, 0.34], [0.10, 0.15, 0.07],
     [0.24, 0.22, 0.44], [0.13, 0.52, 0.41]],
    [[0.68, 0.20, 0.03], [0.07, 0.10, 0.39], [0.53, 0.08, 0.12], [0.11, 0.04, 0.14],
     [0.33, 0.50, 0.05], [0.80, 0.36, 0.02]],
    [[0.02, 0.05, 0.29], [0.07, 0.29, 0.07], [0.41, 0.03, 0.04], [0.87, 0.58, 0.01],
     [0.50, 0.08, 0.30], [0.00, 0.24, 0.38]],
    [[0.88, 0.88, 0.86], [0.58, 0.59, 0.59], [0.36, 0.36, 0.36], [0.19, 0.19, 0.19],
     [0.09, 0.09, 0.09], [0.03, 0.03, 0.03]],
])


def sample_raw(height: int = 192, width: int = 256) -> np.ndarray:
    """The chart, lit more on the left than the right, as a camera under
    daylight records it through an RGGB filter: each site sees its colour
    scaled by the channel's gain, on a black level of 256, with some noise."""
    y, x = np.mgrid[0:height, 0:width]
    rows, cols = CHART.shape[:2]
    patch = CHART[np.minimum(y * rows // height, rows - 1), np.minimum(x * cols // width, cols - 1)]
    edge = ((y * rows) % height < 6) | ((x * cols) % width < 6)  # dark lines between patches
    patch[edge] = 0.02
    light = 0.75 + 0.25 * np.cos(x / width * np.pi / 2)
    channel = np.array([[0, 1], [1, 2]])[y % 2, x % 2]
    gain = np.array([0.5, 1.0, 0.7])[channel]  # the neutral written below
    scene = np.take_along_axis(patch, channel[..., None], axis=2)[..., 0]
    raw = 256 + 3600 * scene * light * gain
    raw += np.random.default_rng(7).normal(0, 4, raw.shape)
    return np.clip(raw, 0, 4095).astype(np.uint16)


def main() -> None:
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "sample.dng")
    data = make_dng(
        sample_raw(), bits_per_sample=12, compression=7, tile_size=(128, 96), predictor=1,
        black_level=[256, 256, 256, 256], white_level=4095, make="Corvel", model="Sample 12",
        ifd0_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [2.1e-5, 3.4e-7])},
        raw_tags={"BlackLevelRepeatDim": Entry("BlackLevelRepeatDim", SHORT, [2, 2]),
                  "OpcodeList3": Entry("OpcodeList3", UNDEFINED, bytes(16))},
    )
    out.write_bytes(data)
    print(out)


if __name__ == "__main__":
    main()
