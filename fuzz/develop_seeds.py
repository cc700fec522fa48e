"""Seeds of the develop and opcodes fuzz targets (fuzz/make_corpus.py).

develop: small files (a 3-plane LinearRaw and a Bayer CFA, both byte
orders) that carry every colour and look tag the render reads (ColorMatrix,
CameraCalibration, ForwardMatrix and ReductionMatrix 1 to 3, the three
CalibrationIlluminants, AnalogBalance, AsShotNeutral or AsShotWhiteXY, the
calibration signatures, BaselineExposure and its offset, ShadowScale,
DefaultBlackRender, ColorimetricReference, the HueSatMaps 1 to 3 with their
encoding, the LookTable with its encoding, ProfileToneCurve, and the gain
table maps of both versions), every geometry
tag (ActiveArea, DefaultCrop, DefaultScale, Orientation) and every opcode in
the lists that apply it, each behind the target's mode byte (stage, demosaic,
threads, look, transfer, space) in several modes; and the small hostile
files of tests/develop_hostile.py.

opcodes: one list per opcode and one of all of them.
"""

from __future__ import annotations

import struct

import numpy as np

import develop_hostile
import dngbuild
from dngbuild import (ASCII, DOUBLE, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, Entry, Op, opcode,
                      opcode_area, opcode_list)


def _r(values, signed=True):
    return [(int(round(v * 10000)), 10000) for v in values]


CM = [0.8, -0.25, -0.09, -0.42, 1.2, 0.23, -0.08, 0.17, 0.61]
FM = [0.6, 0.3, 0.05, 0.25, 0.7, 0.05, 0.03, 0.1, 0.7]
CC = [1.02, 0, 0, 0, 1.0, 0, 0, 0, 0.97]


def colour_tags(white_xy: bool = False, output_referred: bool = False) -> dict:
    """Every colour and look tag of IFD0, with values a profile has."""
    hues, sats, vals = 6, 3, 2
    rng = np.random.default_rng(4)
    hsm = np.stack([rng.uniform(-10, 10, hues * sats * vals), rng.uniform(0.8, 1.2, hues * sats * vals),
                    rng.uniform(0.9, 1.1, hues * sats * vals)], axis=1).ravel().tolist()
    tags = {
        "ColorMatrix1": Entry(50721, SRATIONAL, _r(CM)),
        "ColorMatrix2": Entry(50722, SRATIONAL, _r([v * 0.95 for v in CM])),
        52531: Entry(52531, SRATIONAL, _r([v * 1.05 for v in CM])),
        50723: Entry(50723, SRATIONAL, _r(CC)),
        50724: Entry(50724, SRATIONAL, _r(CC)),
        52530: Entry(52530, SRATIONAL, _r(CC)),
        50964: Entry(50964, SRATIONAL, _r(FM)),
        50965: Entry(50965, SRATIONAL, _r(FM)),
        52532: Entry(52532, SRATIONAL, _r(FM)),
        50725: Entry(50725, SRATIONAL, _r(CC)),
        50726: Entry(50726, SRATIONAL, _r(CC)),
        52538: Entry(52538, SRATIONAL, _r(CC)),
        "CalibrationIlluminant1": Entry(50778, SHORT, 17),
        "CalibrationIlluminant2": Entry(50779, SHORT, 21),
        52529: Entry(52529, SHORT, 23),
        50727: Entry(50727, RATIONAL, [(98, 100), (100, 100), (103, 100)]),
        50931: Entry(50931, ASCII, "com.corvel.cal"),
        50932: Entry(50932, ASCII, "com.corvel.cal"),
        "BaselineExposure": Entry(50730, SRATIONAL, (3, 4)),
        51109: Entry(51109, SRATIONAL, (-1, 4)),
        50739: Entry(50739, RATIONAL, (3, 2)),
        51110: Entry(51110, LONG, 0),
        50879: Entry(50879, SHORT, int(output_referred)),
        50937: Entry(50937, LONG, [hues, sats, vals]),
        50938: Entry(50938, FLOAT, hsm),
        50939: Entry(50939, FLOAT, hsm[::-1]),
        52537: Entry(52537, FLOAT, hsm),
        51107: Entry(51107, LONG, 1),
        50981: Entry(50981, LONG, [hues, sats, vals]),
        50982: Entry(50982, FLOAT, hsm),
        51108: Entry(51108, LONG, 0),
        50940: Entry(50940, FLOAT, [0, 0, 0.25, 0.15, 0.5, 0.5, 0.75, 0.85, 1, 1]),
        "Orientation": Entry(274, SHORT, 6),
    }
    if white_xy:
        tags["AsShotNeutral"] = None
        tags[50729] = Entry(50729, RATIONAL, [(3457, 10000), (3585, 10000)])
    return tags


def geometry_tags(height: int, width: int) -> dict:
    return {
        "ActiveArea": Entry(50829, LONG, [1, 2, height - 1, width - 2]),
        "DefaultCropOrigin": Entry(50719, RATIONAL, [(1, 1), (1, 1)]),
        "DefaultCropSize": Entry(50720, RATIONAL, [(width - 6, 1), (height - 4, 1)]),
        "DefaultScale": Entry(50718, RATIONAL, [(3, 2), (1, 1)]),
    }


A = opcode_area


def every_opcode(list_number: int, height: int, width: int, planes: int) -> list[bytes]:
    """One of each opcode that list `list_number` applies, small parameters
    (optional where the list cannot apply it)."""
    whole = A(0, 0, height, width, 0, planes)
    pitched = A(0, 0, height, width, 0, planes, 2, 2)
    ops = [
        opcode(Op.MapTable, dngbuild.map_table_params(pitched, [0, 20000, 40000, 65535])),
        opcode(Op.MapPolynomial, dngbuild.map_polynomial_params(whole, [0.001, 0.98, 0.01])),
        opcode(Op.GainMap, dngbuild.gain_map_params(
            A(0, 0, height, width, 0, 1, 2, 2), np.linspace(0.9, 1.1, 12).reshape(3, 4),
            spacing=(0.5, 1 / 3))),
        opcode(Op.DeltaPerRow, dngbuild.line_values_params(A(0, 0, height, width, 0, 1, 2, 1),
                                                           np.full((height + 1) // 2, 3.0))),
        opcode(Op.DeltaPerColumn, dngbuild.line_values_params(whole, np.full(width, -2.0))),
        opcode(Op.ScalePerRow, dngbuild.line_values_params(whole, np.full(height, 1.01))),
        opcode(Op.ScalePerColumn, dngbuild.line_values_params(
            A(0, 0, height, width, 0, 1, 1, 2), np.full((width + 1) // 2, 0.99))),
    ]
    bad = [
        opcode(Op.FixBadPixelsConstant, dngbuild.bad_pixels_constant_params(0, 1),
               optional=planes != 1),
        opcode(Op.FixBadPixelsList, dngbuild.bad_pixels_list_params(
            0, points=[(3, 3), (5, 6)], rects=[(1, 1, 3, 4)]), optional=planes != 1),
    ]
    lens = [
        opcode(Op.WarpRectilinear, dngbuild.warp_rectilinear_params(
            [(1.0, 0.01, -0.002, 0.0, 0.0005, -0.0003)], (0.48, 0.52))),
        opcode(Op.WarpRectilinear2, dngbuild.warp_rectilinear2_params(
            [((1.0, 0.0, 0.02) + (0.0,) * 12, (0.0, 0.0), 0.0, 1.2)], reciprocal=False)),
        opcode(Op.FixVignetteRadial, dngbuild.vignette_params([0.1, 0.02, 0, 0, 0], (0.5, 0.5))),
        opcode(Op.WarpFisheye, struct.pack(">I", 1) + struct.pack(">6d", 1, 0, 0, 0, 0.5, 0.5),
               optional=True),
        opcode(99, b"\x01\x02", optional=True),
    ]
    # Stage 3 is what the trim of list 1 and the ActiveArea leave.
    bounds = (0, 0, height - 2, width - 2) if list_number == 1 else (1, 1, height - 5, width - 6)
    trim = [opcode(Op.TrimBounds, dngbuild.trim_bounds_params(*bounds))]
    if list_number == 1:
        return bad + ops + trim
    if list_number == 2:
        return ops + bad
    return ops + lens + trim


MODES = {  # name: the target's first byte
    "final-linear": 0x00,
    "final-look-16": 0x30,
    "final-look-prophoto": 0x90,
    "final-transfer-rec2020-mhc-2-threads": 0x6C,
    "stage2": 0x02,
    "stage3-mhc": 0x07,
}


def develop_files() -> dict[str, bytes]:
    out: dict[str, bytes] = {}
    rng = np.random.default_rng(9)
    h, w = 12, 16
    for byteorder in ("<", ">"):
        bo = "le" if byteorder == "<" else "be"
        linear = rng.integers(500, 60000, (h, w, 3), dtype=np.uint16)
        cfa = rng.integers(500, 60000, (h, w), dtype=np.uint16)
        for kind, raw, planes in (("linear", linear, 3), ("cfa", cfa, 1)):
            lists = {n: opcode_list(every_opcode(n, h, w, planes if n < 3 else 3))
                     for n in (1, 2, 3)}
            raw_tags = geometry_tags(h, w) | dngbuild.opcode_tags(lists)
            out[f"{kind}-every-tag-{bo}"] = dngbuild.make_dng(
                raw, byteorder, ifd0_tags=colour_tags(), raw_tags=raw_tags)
            out[f"{kind}-white-xy-output-referred-{bo}"] = dngbuild.make_dng(
                raw, byteorder, ifd0_tags=colour_tags(True, True),
                raw_tags=geometry_tags(h, w))
        # ProRAW's gain table maps: version 1 in the raw IFD with version 2
        # (16-bit gains, a gamma) in IFD0, which the render takes.
        gains = 0.5 + rng.random((3, 4, 9)) * 2.0
        maps = {
            52525: Entry(52525, dngbuild.UNDEFINED, dngbuild.gain_table_map(
                gains, byteorder=byteorder)),
            52544: Entry(52544, dngbuild.UNDEFINED, dngbuild.gain_table_map(
                gains[::-1], version=2, data_type=1, gamma=2.2, gain_range=(0.5, 2.5),
                byteorder=byteorder)),
        }
        out[f"linear-gain-table-maps-{bo}"] = dngbuild.make_dng(
            linear, byteorder, ifd0_tags=colour_tags() | {52544: maps[52544]},
            raw_tags=geometry_tags(h, w) | {52525: maps[52525]})
        for orientation in (2, 5, 8):
            tags = colour_tags() | {"Orientation": Entry(274, SHORT, orientation)}
            out[f"linear-orientation-{orientation}-{bo}"] = dngbuild.make_dng(
                linear, byteorder, ifd0_tags=tags)
    return out


def develop_seeds() -> dict[str, bytes]:
    """Every file in every mode, and the small hostile files in their own."""
    out = {}
    for name, data in develop_files().items():
        for mode, byte in MODES.items():
            out[f"{name}-{mode}"] = bytes([byte]) + data
    renders = {"linear": 0x00, "look": 0x10, "transfer": 0x20, "look-transfer-16": 0x30}
    for name, make in develop_hostile.CASES.items():
        data, options = make()
        if len(data) > 8192:
            continue  # the large ones are measured, not fuzzed
        stage = options.get("stage", 0)
        render = next((v for k, v in renders.items() if name.endswith("-" + k)), 0)
        out[f"hostile-{name}"] = bytes([stage & 3 | (render if stage == 0 else 0)]) + data
    return out


def opcode_seeds() -> dict[str, bytes]:
    out = {}
    for n in (1, 2, 3):
        for k, op in enumerate(every_opcode(n, 9, 11, 3)):
            out[f"list{n}-opcode{k}"] = opcode_list([op])
        out[f"list{n}-every-opcode"] = opcode_list(every_opcode(n, 9, 11, 3))
    out["bad-pixels-one-plane"] = opcode_list(every_opcode(1, 9, 11, 1)[:2])
    return out
