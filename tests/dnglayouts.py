"""Small DNG files of every layout the module reads, made with dngbuild.

    for name, (data, raw) in dng_layouts().items(): ...

Both byte orders; uncompressed strips (one, several) and lossless JPEG tiles
(frame layouts nf1, nf2 and rows2, edge tiles padded) and strips (one
whole-image frame, bands of rows); colour filter array and linear raw (three
samples); precisions 8 to 16; all seven predictors, spread over the lossless
JPEG layouts so that each byte order sees each one. The files are a few
hundred bytes to a few kilobytes, without a thumbnail, so that they end
with the raw image's pixel data: seeds for the fuzz targets and subjects
for the robustness tests.
"""

from __future__ import annotations

import numpy as np

import dngbuild


def _scene(shape: tuple[int, ...], bits: int, seed: int) -> np.ndarray:
    """Gradients and noise, like a small piece of a real raw image."""
    rng = np.random.default_rng(seed)
    h, w = shape[:2]
    y, x = np.mgrid[0:h, 0:w]
    base = (x * 7 + y * 5) * (1 << bits) // (8 * (h + w))
    if len(shape) == 3:
        base = base[:, :, None] + np.arange(shape[2]) * (1 << bits) // 8
    noisy = base + rng.integers(0, 1 << max(bits - 6, 1), shape)
    return np.clip(noisy, 0, (1 << bits) - 1).astype(np.uint16)


# (name, raw shape, dng_ifds options) of every lossless JPEG layout; the
# predictor is filled in per byte order.
_LJPEG_LAYOUTS = [
    ("cfa-tiles-nf2-p12", (12, 16), dict(bits_per_sample=12, tile_size=(8, 8), layout="nf2")),
    ("cfa-tiles-nf1-p14", (12, 16), dict(bits_per_sample=14, tile_size=(8, 8), layout="nf1")),
    ("cfa-tiles-rows2-p16", (12, 16), dict(bits_per_sample=16, tile_size=(8, 8), layout="rows2")),
    ("cfa-strips-p12", (12, 16), dict(bits_per_sample=12, rows_per_strip=4)),
    ("cfa-one-strip-p10", (12, 16), dict(bits_per_sample=10)),
    ("linear-tiles-p12", (12, 10, 3), dict(bits_per_sample=12, tile_size=(8, 8))),
    ("linear-one-strip-p8", (8, 10, 3), dict(bits_per_sample=8)),
]

# Every tag the module takes from the raw image's directory, on one layout.
_ALL_RAW_TAGS = {
    "CFALayout": dngbuild.Entry("CFALayout", dngbuild.SHORT, 1),
    "BlackLevelRepeatDim": dngbuild.Entry("BlackLevelRepeatDim", dngbuild.SHORT, [2, 2]),
    "BlackLevel": dngbuild.Entry("BlackLevel", dngbuild.RATIONAL, [(64, 1), (65, 1), (66, 1), (67, 2)]),
    "LinearizationTable": dngbuild.Entry("LinearizationTable", dngbuild.SHORT, [0, 10, 4095, 65535]),
    "OpcodeList1": dngbuild.Entry("OpcodeList1", dngbuild.UNDEFINED, bytes(12)),
    "OpcodeList2": dngbuild.Entry("OpcodeList2", dngbuild.UNDEFINED, bytes(range(20))),
    "OpcodeList3": dngbuild.Entry("OpcodeList3", dngbuild.UNDEFINED, bytes(8)),
    "NoiseProfile": dngbuild.Entry("NoiseProfile", dngbuild.DOUBLE, [2.5e-5, 4e-7]),
}

_UNCOMPRESSED_LAYOUTS = [
    ("cfa-uncompressed-one-strip-all-tags", (12, 16), dict(raw_tags=_ALL_RAW_TAGS)),
    ("cfa-uncompressed-strips", (12, 16), dict(rows_per_strip=5)),
    ("linear-uncompressed-strips", (6, 5, 3), dict(rows_per_strip=2)),
]


def dng_layouts() -> dict[str, tuple[bytes, np.ndarray]]:
    """{name: (file bytes, the raw image they hold)} for every layout, in
    both byte orders."""
    files = {}
    for order, name in (("<", "le"), (">", "be")):
        for k, (layout, shape, options) in enumerate(_LJPEG_LAYOUTS):
            predictor = 1 + (k + (0 if order == "<" else 3)) % 7
            raw = _scene(shape, options["bits_per_sample"], k)
            files[f"{name}-{layout}-sv{predictor}"] = (
                dngbuild.make_dng(raw, order, compression=7, predictor=predictor,
                                  thumbnail=False, **options),
                raw,
            )
        for k, (layout, shape, options) in enumerate(_UNCOMPRESSED_LAYOUTS):
            raw = _scene(shape, 16, 10 + k)
            files[f"{name}-{layout}"] = (
                dngbuild.make_dng(raw, order, compression=1, thumbnail=False, **options), raw)
    return files


# (name, raw shape, make_dng options) of the layouts that only the dng package
# reads: the raw image in IFD0 (no SubIFDs), uncompressed samples packed at 8
# to 16 bits in strips (the last one short) or tiles (edge tiles whole), and
# 16-bit uncompressed tiles.
_WIDE_LAYOUTS = [
    ("ifd0-cfa-uncompressed-strips", (12, 16), dict(raw_in_ifd0=True, rows_per_strip=5)),
    ("ifd0-cfa-ljpeg-tiles-p14", (12, 16),
     dict(raw_in_ifd0=True, compression=7, bits_per_sample=14, tile_size=(8, 8))),
    ("ifd0-cfa-packed12-strips-short-last", (12, 16),
     dict(raw_in_ifd0=True, packed=True, bits_per_sample=12, rows_per_strip=5)),
    ("cfa-packed14-one-strip-odd-width", (12, 15), dict(packed=True, bits_per_sample=14)),
    ("cfa-packed10-strips", (11, 13), dict(packed=True, bits_per_sample=10, rows_per_strip=4)),
    ("cfa-packed12-tiles-edges", (12, 20), dict(packed=True, bits_per_sample=12, tile_size=(16, 8))),
    ("linear-packed8-tiles", (6, 10, 3), dict(packed=True, bits_per_sample=8, tile_size=(8, 4))),
    ("ifd0-linear-uncompressed16-tiles", (6, 10, 3),
     dict(raw_in_ifd0=True, packed=True, bits_per_sample=16, tile_size=(8, 4))),
]


def wide_layouts() -> dict[str, tuple[bytes, np.ndarray]]:
    """{name: (file bytes, the raw image they hold)} of the layouts only the
    dng package reads, in both byte orders. Like dng_layouts(), the files
    end with the raw image's pixel data, every byte of which is needed."""
    files = {}
    for order, name in (("<", "le"), (">", "be")):
        for k, (layout, shape, options) in enumerate(_WIDE_LAYOUTS):
            options = dict(options)
            bits = options.setdefault("bits_per_sample", 16)
            options.setdefault("compression", 1)
            raw = _scene(shape, bits, 20 + k)
            files[f"{name}-{layout}"] = (
                dngbuild.make_dng(raw, order, thumbnail=False, **options), raw)
    return files
