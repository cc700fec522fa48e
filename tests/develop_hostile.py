"""Small hostile files for dng.develop: opcode lists that ask for far more
work than their file holds, colour tags holding NaN or absurd values, a
DefaultScale that makes gigabytes of a few kilobytes, TrimBounds in
OpcodeList1, and a 16 MB opcode list of empty opcodes for dng.opcodes.parse.

Each case is (file bytes, dng.develop keyword arguments); CASES lists them
by name. Used by tests/python/test_develop_hostile.py, fuzz/measure_develop.py
(what each costs, in a fresh process) and fuzz/make_corpus.py.
"""

from __future__ import annotations

import struct
from typing import Any, Callable

import numpy as np

import dngbuild
import hostile
from dngbuild import (DOUBLE, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Entry, Ifd,
                      Op, Tag, build, opcode, opcode_area, opcode_list)

OPCODE_TAGS = {1: Tag.OpcodeList1, 2: Tag.OpcodeList2, 3: Tag.OpcodeList3}


def tiled_cfa(side: int, lists: dict[int, bytes] | None = None, tile: int = 250,
              byteorder: str = "<") -> bytes:
    """A side x side 16-bit CFA of side/tile squared lossless JPEG tiles that
    all share one stream of a few hundred bytes (every sample 32768, from
    zero bits), in a SubIFD with the given opcode lists."""
    assert side % tile == 0 and byteorder == "<"
    stream = hostile.zero_frame_stream(tile, tile, 1, data_bytes=64)
    pieces = side // tile
    count = pieces * pieces
    entries = [Entry("TileWidth", LONG, tile), Entry("TileLength", LONG, tile),
               Entry("TileOffsets", LONG, [0] * 2), Entry("TileByteCounts", LONG, [0] * 2),
               Entry("CFARepeatPatternDim", SHORT, [2, 2]),
               Entry("CFAPattern", dngbuild.BYTE, bytes([0, 1, 1, 2]))]
    for n, data in (lists or {}).items():
        entries.append(Entry(OPCODE_TAGS[n], UNDEFINED, data))
    raw = hostile.raw_ifd(side, side, 7, entries)
    data = bytearray(hostile.dng(raw, byteorder))
    at = len(data)
    data += stream
    offsets_at = len(data)
    data += struct.pack(f"<{count}I", *([at] * count))
    counts_at = len(data)
    data += struct.pack(f"<{count}I", *([len(stream)] * count))
    for tag, where in ((324, offsets_at), (325, counts_at)):
        i = bytes(data).index(struct.pack("<HH", tag, LONG), 8)
        struct.pack_into("<II", data, i + 4, count, where)
    return bytes(data)


def repeated(op_id: int, params: bytes, times: int, **flags: Any) -> bytes:
    """An opcode list of one opcode `times` times."""
    return opcode_list([opcode(op_id, params, **flags)] * times)


WHOLE = opcode_area()  # the whole image, every plane from 0 (one)


def polynomials(times: int) -> bytes:
    return repeated(Op.MapPolynomial, dngbuild.map_polynomial_params(WHOLE, [0.0, 1.0]), times)


def warps(times: int) -> bytes:
    return repeated(Op.WarpRectilinear,
                    dngbuild.warp_rectilinear_params([(0.99, 0.01, 0, 0, 0, 0)]), times)


def bad_constants(times: int) -> bytes:
    return repeated(Op.FixBadPixelsConstant, dngbuild.bad_pixels_constant_params(0, 0), times)


def bad_rects(rects: int, side: int) -> bytes:
    """One FixBadPixelsList of `rects` rectangles over the whole image."""
    params = dngbuild.bad_pixels_list_params(0, rects=[(0, 0, side, side)] * rects)
    return opcode_list([opcode(Op.FixBadPixelsList, params)])


def empty_opcodes(size: int) -> bytes:
    """An opcode list of `size` bytes of optional opcodes of an unknown id
    with no parameters (16 bytes each)."""
    return repeated(99, b"", (size - 4) // 16, optional=True)


# ----------------------------------------------------------------------------
# Colour: a small LinearRaw file with the given IFD0 tags


def colour_file(ifd0: dict, raw_tags: dict | None = None, side: int = 16) -> bytes:
    raw = np.random.default_rng(3).integers(0, 65535, (side, side, 3), dtype=np.uint16)
    return dngbuild.make_dng(raw, ifd0_tags=ifd0, raw_tags=raw_tags)


NAN = float("nan")
FORWARD = [0.6, 0.3, 0.05, 0.25, 0.7, 0.05, 0.03, 0.1, 0.7]


def hue_sat_tags(data_tag: int, dims_tag: int, data: list[float]) -> dict:
    return {dims_tag: Entry(dims_tag, LONG, [2, 2, 1]), data_tag: Entry(data_tag, FLOAT, data)}


def tone_curve(points: list[float]) -> dict:
    return {50940: Entry(50940, FLOAT, points)}


COLOUR_TAGS: dict[str, dict] = {
    "baseline-exposure-200": {"BaselineExposure": Entry(50730, SRATIONAL, (200, 1))},
    "baseline-exposure-minus-200": {"BaselineExposure": Entry(50730, SRATIONAL, (-200, 1))},
    "baseline-exposure-nan": {"BaselineExposure": Entry(50730, DOUBLE, NAN)},
    "forward-matrix-nan": {50964: Entry(50964, DOUBLE, FORWARD[:4] + [NAN] + FORWARD[5:])},
    "colour-matrix-inf": {"ColorMatrix1": Entry(50721, FLOAT, [float("inf")] + [0.5] * 8)},
    "colour-matrix-huge": {"ColorMatrix1": Entry(50721, DOUBLE, [1e300, 0, 0, 0, 1e-300, 0, 0, 0, 1]),
                           "ColorMatrix2": None},
    "neutral-nan": {"AsShotNeutral": Entry(50728, DOUBLE, [0.5, NAN, 0.7])},
    "hue-sat-map-nan": hue_sat_tags(50938, 50937, [NAN, 1, 1] * 4),
    "hue-sat-map-huge-shift": hue_sat_tags(50938, 50937, [3e38, 1, 1, -3e38, 1, 1] * 2),
    "look-table-nan": hue_sat_tags(50982, 50981, [0, NAN, 1] * 4),
    "tone-curve-nan": tone_curve([0, 0, 0.5, NAN, 1, 1]),
    "tone-curve-zero-width-step": tone_curve([0, 0, 1.4e-45, 1, 1, 1]),
    "crop-origin-huge": {},  # raw tags below
}
COLOUR_RAW_TAGS: dict[str, dict] = {
    "crop-origin-huge": {"DefaultCropOrigin": Entry(50719, DOUBLE, [1e300, 1e300])},
}

RENDERS = {
    "linear": {},
    "look": {"look": True},
    "transfer": {"transfer": True},
    "look-transfer-16": {"look": True, "transfer": True, "bits": 16},
}


# ----------------------------------------------------------------------------
# The cases: name -> builder of (file bytes, develop keyword arguments)


def _cases() -> dict[str, Callable[[], tuple[bytes, dict]]]:
    cases: dict[str, Callable[[], tuple[bytes, dict]]] = {
        "map-polynomial-14500-on-2000x2000": lambda: (
            tiled_cfa(2000, {2: polynomials(14500)}), {"stage": 2}),
        "warp-rectilinear-11000-on-2000x2000": lambda: (
            tiled_cfa(2000, {3: warps(11000)}), {"stage": 3}),
        "bad-pixels-constant-40000-on-2000x2000": lambda: (
            tiled_cfa(2000, {1: bad_constants(40000)}), {"stage": 2}),
        # Within the bound on the count of opcodes (4096), beyond the one on
        # their work.
        "map-polynomial-4000-on-2000x2000": lambda: (
            tiled_cfa(2000, {2: polynomials(4000)}), {"stage": 2}),
        "warp-rectilinear-4000-on-2000x2000": lambda: (
            tiled_cfa(2000, {3: warps(4000)}), {"stage": 3}),
        "bad-pixels-constant-4000-on-2000x2000": lambda: (
            tiled_cfa(2000, {1: bad_constants(4000)}), {"stage": 2}),
        "bad-pixel-rects-4000-on-2000x2000": lambda: (
            tiled_cfa(2000, {1: bad_rects(4000, 2000)}), {"stage": 2}),
        "bad-pixel-rect-over-2000x2000": lambda: (
            tiled_cfa(2000, {1: bad_rects(1, 2000)}), {"stage": 2}),
        "bad-pixel-rect-over-8000x8000": lambda: (
            tiled_cfa(8000, {1: bad_rects(1, 8000)}, tile=500), {"stage": 2}),
        "empty-opcodes-16mb-in-list-2": lambda: (
            tiled_cfa(500, {2: empty_opcodes(16 << 20)}), {"stage": 2}),
        "default-scale-16-on-1024x1024": lambda: (
            dngbuild.build(_scaled_ifds(1024, 16)), {}),
        "trim-bounds-in-list-1": lambda: (trim_file((2, 2, 10, 12)), {"stage": 2}),
    }
    for name in COLOUR_TAGS:
        for render, options in RENDERS.items():
            cases[f"{name}-{render}"] = (
                lambda name=name, options=options: (
                    colour_file(COLOUR_TAGS[name], COLOUR_RAW_TAGS.get(name)), dict(options)))
    return cases


def _scaled_ifds(side: int, scale: int) -> Ifd:
    """A side x side LinearRaw file (flat lossless JPEG tiles) with a
    DefaultScale of scale x scale."""
    raw = np.full((side, side, 3), 1000, np.uint16)
    return dngbuild.dng_ifds(raw, compression=7, tile_size=(256, 256), thumbnail=False,
                             raw_tags={"DefaultScale": Entry(50718, RATIONAL,
                                                             [(scale, 1), (scale, 1)])})


TRIM_RAW = np.arange(16 * 16, dtype=np.uint16).reshape(16, 16) * 200


def trim_file(bounds: tuple[int, int, int, int], active_area=None) -> bytes:
    """A 16 x 16 CFA whose OpcodeList1 trims it to `bounds`."""
    lists = {1: opcode_list([opcode(Op.TrimBounds, dngbuild.trim_bounds_params(*bounds))])}
    return dngbuild.make_dng(TRIM_RAW, white_level=65535, active_area=active_area,
                             raw_tags=dngbuild.opcode_tags(lists))


CASES = _cases()


def parse_case() -> bytes:
    """16 MB of empty opcodes, for dng.opcodes.parse."""
    return empty_opcodes(16 << 20)
