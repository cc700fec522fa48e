"""Writes a small DNG made by the project's test builder: a 256 x 192 Bayer
image (RGGB, 12-bit) of a colour chart under a soft light, in lossless JPEG
tiles, with colour matrices, neutral, Exif exposure data, a noise profile and
an opcode list.

usage: python scripts/make_sample.py OUT.dng
       python scripts/make_sample.py --set FOLDER

--set writes a small folder for dng-dataset: four charts of 256 x 192 under
lights of different strength, two of 160 x 224 (another shape), and a file
cut short (damaged); it prints the folder.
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


def sample_raw(height: int = 192, width: int = 256, exposure: float = 1.0,
               seed: int = 7) -> np.ndarray:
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
    raw = 256 + 3600 * exposure * scene * light * gain
    raw += np.random.default_rng(seed).normal(0, 4, raw.shape)
    return np.clip(raw, 0, 4095).astype(np.uint16)


def sample(raw: np.ndarray) -> bytes:
    return make_dng(
        raw, bits_per_sample=12, compression=7, tile_size=(128, 96), predictor=1,
        black_level=[256, 256, 256, 256], white_level=4095, make="Corvel", model="Sample 12",
        ifd0_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [2.1e-5, 3.4e-7])},
        raw_tags={"BlackLevelRepeatDim": Entry("BlackLevelRepeatDim", SHORT, [2, 2]),
                  "OpcodeList3": Entry("OpcodeList3", UNDEFINED, bytes(16))},
    )


def sample_set(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for k, exposure in enumerate([1.0, 0.55, 1.1, 0.3], start=1):
        (folder / f"chart-{k:02}.dng").write_bytes(sample(sample_raw(exposure=exposure, seed=k)))
    for k, exposure in enumerate([0.9, 0.45], start=1):
        raw = sample_raw(224, 160, exposure=exposure, seed=10 + k)
        (folder / f"tall-{k:02}.dng").write_bytes(sample(raw))
    whole = sample(sample_raw(seed=20))
    (folder / "damaged.dng").write_bytes(whole[:len(whole) // 2])


def main() -> None:
    if len(sys.argv) > 2 and sys.argv[1] == "--set":
        sample_set(Path(sys.argv[2]))
        print(sys.argv[2])
        return
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "sample.dng")
    out.write_bytes(sample(sample_raw()))
    print(out)


if __name__ == "__main__":
    main()
