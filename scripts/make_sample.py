"""Writes a small DNG made by the project's test builder: a 256 x 192 Bayer
image (RGGB, 12-bit) in lossless JPEG tiles, with colour matrices, neutral,
Exif exposure data, a noise profile and an opcode list.

usage: python scripts/make_sample.py OUT.dng
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from dngbuild import DOUBLE, SHORT, UNDEFINED, Entry, make_dng  # noqa: E402


def sample_raw(height: int = 192, width: int = 256) -> np.ndarray:
    """A colour chart-like scene: soft gradients, tinted per CFA channel."""
    y, x = np.mgrid[0:height, 0:width]
    scene = 600 + 2800 * (x / width) * (0.6 + 0.4 * np.cos(y / height * np.pi))
    gain = np.array([[0.55, 1.0], [1.0, 0.7]])  # R G / G B under daylight
    raw = scene * gain[y % 2, x % 2] + 256
    rng = np.random.default_rng(7)
    raw += rng.normal(0, 6, raw.shape)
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
