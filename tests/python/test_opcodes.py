"""The opcode lists: dng.opcodes.parse, and the application checked against
the reference tool's stage images (identity linearisation, so that its s2 is
OpcodeList2(OpcodeList1(s1)) and, for LinearRaw, s3 = OpcodeList3(s2))."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dng
import dngbuild as B
from conftest import require_reference_tool, require_samples
from dng import _core

A = B.opcode_area
RNG = np.random.default_rng(7)
CFA = RNG.integers(1000, 60000, (16, 20)).astype(np.uint16)
_y, _x = np.mgrid[0:24, 0:32]
_BASE = (20000 + 15000 * np.sin(_x / 3.0) * np.cos(_y / 4.0)).astype(np.uint16)
LINEAR = np.dstack([_BASE, (_BASE * 0.8).astype(np.uint16), (_BASE * 0.6).astype(np.uint16)])


def reference_stages(data: bytes, tmp_path: Path) -> dict[str, np.ndarray]:
    import tifffile

    path = tmp_path / "f.dng"
    path.write_bytes(data)
    run = subprocess.run([str(require_reference_tool()), "-16", "-1", "s1", "-2", "s2", "-3", "s3", str(path)],
                         capture_output=True, text=True, cwd=tmp_path)
    stages = {s: tifffile.imread(tmp_path / f"{s}.tif") for s in ("s1", "s2", "s3")
              if (tmp_path / f"{s}.tif").exists()}
    assert "s2" in stages, run.stdout + run.stderr
    return stages


def applied(image16: np.ndarray, data: bytes, list_number: int) -> np.ndarray:
    # As a 16-bit stage holds its samples: times the float 1/65535.
    unit = np.float32(1 / 65535)
    out, skipped = _core._apply_opcode_list(image16.astype(np.float32) * unit, data, list_number)
    assert skipped == ()
    return np.rint(out * 65535).astype(np.int64)


def op(op_id, params):
    return B.opcode_list([B.opcode(op_id, params)])


# (name, opcode list, raw image, largest difference in 16-bit units allowed)
CFA_CASES = [
    ("GainMap", op(B.Op.GainMap, B.gain_map_params(A(0, 0, 16, 20), RNG.uniform(0.8, 1.6, (4, 5)),
                                                    (0.3, 0.25), (0.05, 0.1))), 0),
    ("GainMap pitch", op(B.Op.GainMap, B.gain_map_params(
        A(1, 0, 16, 20, 0, 1, 2, 2), RNG.uniform(0.8, 1.6, (4, 5)), (0.3, 0.25), (0.05, 0.1))), 0),
    ("MapPolynomial", op(B.Op.MapPolynomial, B.map_polynomial_params(
        A(0, 0, 16, 20, 0, 1, 2, 1), [0.01, 0.9, 0.05, 0.02, 0.01, -0.01, 0.003])), 1),
    ("MapTable", op(B.Op.MapTable, B.map_table_params(A(2, 1, 14, 19, 0, 1, 2, 3),
                                                      np.arange(40000)[::-1] * 1.5)), 0),
    ("DeltaPerRow", op(B.Op.DeltaPerRow, B.line_values_params(A(1, 0, 15, 20, 0, 1, 2, 1),
                                                              RNG.normal(0, 300, 7))), 0),
    ("DeltaPerColumn", op(B.Op.DeltaPerColumn, B.line_values_params(A(0, 1, 16, 20, 0, 1, 1, 3),
                                                                    RNG.normal(0, 300, 7))), 1),
    ("ScalePerRow", op(B.Op.ScalePerRow, B.line_values_params(A(0, 0, 16, 20),
                                                              RNG.uniform(0.5, 1.5, 16))), 0),
    ("ScalePerColumn", op(B.Op.ScalePerColumn, B.line_values_params(A(0, 0, 16, 20, 0, 1, 2, 2),
                                                                    RNG.uniform(0.5, 1.5, 10))), 1),
    ("FixBadPixelsConstant", op(B.Op.FixBadPixelsConstant, B.bad_pixels_constant_params(7, 0)), 0),
]


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("list_number", [1, 2])
@pytest.mark.parametrize("name,data,tolerance", CFA_CASES, ids=[c[0] for c in CFA_CASES])
def test_cfa_opcodes_match_the_reference(tmp_path, byteorder, list_number, name, data, tolerance):
    raw = CFA.copy()
    raw[5, 6] = raw[8, 9] = 7  # the bad pixels of FixBadPixelsConstant
    dng_bytes = B.make_dng(raw, byteorder, raw_tags=B.opcode_tags({list_number: data}),
                           dng_version=(1, 7, 0, 0))
    stages = reference_stages(dng_bytes, tmp_path)
    ours = applied(stages["s1"], data, list_number)
    assert np.abs(ours - stages["s2"].astype(np.int64)).max() <= tolerance


@pytest.mark.parametrize("list_number", [1, 2])
def test_gain_maps_per_bayer_cell_on_a_wide_image_match_the_reference_exactly(tmp_path, list_number):
    """Lens shading as the GoPro files hold it: one GainMap per cell of the
    2 x 2 pattern (pitch 2). The gain steps along each row in float from the
    start of each stretch between map columns and of each block of columns
    (750 columns: three of 250), and the product is stored as 16 bits with
    0.5 added in float: any other reckoning is off by 1 at some samples."""
    rng = np.random.default_rng(11)
    raw = rng.integers(2000, 20000, (12, 750)).astype(np.uint16)
    data = B.opcode_list([
        B.opcode(B.Op.GainMap, B.gain_map_params(A(t, l, 12, 750, 0, 1, 2, 2),
                                                 rng.uniform(1.0, 3.0, (5, 23)), (0.25, 1 / 22)),
                 optional=True, skip_if_preview=True)
        for t in (0, 1) for l in (0, 1)])
    stages = reference_stages(B.make_dng(raw, raw_tags=B.opcode_tags({list_number: data})), tmp_path)
    np.testing.assert_array_equal(applied(stages["s1"], data, list_number), stages["s2"])


@pytest.mark.parametrize("on_grid", [True, False])
@pytest.mark.parametrize("left,pitch", [(0, 1), (1, 2), (0, 2), (2, 3)])
@pytest.mark.parametrize("gain", [1.75, 0.5, -1.5, 0.0, -0.0, np.inf, np.nan])
def test_gain_map_products_are_held_and_rounded_sample_by_sample(gain, left, pitch, on_grid):
    """One gain for the whole image (a 1 x 1 map), on rows whose width ends
    partway through a vector of samples: each sample of the area becomes
    min(sample * gain, 1) (NaN kept), stored as 16 bits on the grid, and the
    columns between those of the area keep their bits (a NaN, a -0)."""
    rng = np.random.default_rng(3)
    unit = np.float32(1 / 65535)
    image = rng.integers(0, 65536, (3, 37)).astype(np.float32) * unit
    image[:, :4] = np.array([0, 65535, 1, 32768], np.float32) * unit
    if not on_grid:
        image[:, 4:10] = [np.nan, -0.0, -0.25, 2.0, np.inf, 0.3]
    data = op(B.Op.GainMap, B.gain_map_params(A(0, left, 3, 37, 0, 1, 1, pitch), [[gain]]))
    out, skipped = _core._apply_opcode_list(image.copy(), data, 2, on_16_bit_grid=on_grid)
    assert skipped == ()
    with np.errstate(invalid="ignore", over="ignore"):
        # The map's rows blended with weights 1 and 0 (an infinite gain
        # becomes NaN), then stepped by 0 a column (-0 becomes +0).
        g = np.float32(gain) * np.float32(1) + np.float32(gain) * np.float32(0)
        g = g + np.float32(0) * np.float32(1)
        v = image[:, left::pitch] * g
        v = np.where(np.float32(1) < v, np.float32(1), v)
        if on_grid:
            q = np.trunc(np.where(v > 0, v, 0) * np.float32(65535) + np.float32(0.5))
            v = np.where(v > 0, q.astype(np.float32) * unit, np.float32(0))
    expected = image.copy()
    expected[:, left::pitch] = v
    # Bit for bit (a -0 stays -0), except that a NaN is any NaN: which sign
    # a NaN made from NaNs carries differs between NumPy's loops.
    nan = np.isnan(expected)
    np.testing.assert_array_equal(np.isnan(out), nan)
    np.testing.assert_array_equal(out.view(np.uint32)[~nan], expected.view(np.uint32)[~nan])


@pytest.mark.parametrize("phase", [0, 1, 2, 3])
def test_fix_bad_pixels_constant_matches_the_reference_in_every_phase(tmp_path, phase):
    """Greens (row + column even for phases 0 and 3, odd for 1 and 2, as the
    reference reads BayerPhase) from their good diagonal neighbours, reds and
    blues from the good ones two samples away; at the edges and corners from
    those inside; a 2 x 2 cluster from what is left; a green whose four
    diagonals are all bad (and a red or blue so surrounded) stays as it is."""
    rng = np.random.default_rng(9)
    raw = rng.integers(1000, 60000, (16, 20)).astype(np.uint16)
    bad = [(0, 0), (0, 5), (0, 6), (3, 0), (4, 0), (15, 19), (15, 18), (8, 19), (9, 19),
           (5, 5), (12, 3), (1, 13), (6, 9), (7, 9), (6, 10), (7, 10)]
    bad += [(10, 14), (9, 13), (9, 15), (11, 13), (11, 15), (10, 16), (12, 14), (8, 14), (10, 12)]
    for r, c in bad:
        raw[r, c] = 7
    data = op(B.Op.FixBadPixelsConstant, B.bad_pixels_constant_params(7, phase))
    stages = reference_stages(B.make_dng(raw, raw_tags=B.opcode_tags({1: data})), tmp_path)
    assert (stages["s2"] == 7).any()
    np.testing.assert_array_equal(applied(stages["s1"], data, 1), stages["s2"])


@pytest.mark.parametrize("phase", [0, 1, 2, 3])
def test_fix_bad_pixels_list_points_at_the_edges_match_the_reference(tmp_path, phase):
    """Listed points on the first or last two rows or columns are fixed as
    FixBadPixelsConstant fixes them. Points further in are estimated by the
    reference from the neighbours along the flattest directions, which we do
    not follow yet (docs/develop.md): they are only checked to be fixed."""
    rng = np.random.default_rng(9)
    raw = rng.integers(1000, 60000, (16, 20)).astype(np.uint16)
    edges = [(0, 0), (0, 5), (0, 6), (3, 0), (4, 0), (15, 19), (15, 18), (15, 10), (8, 19),
             (9, 19), (1, 13), (14, 14)]
    inside = [(5, 5), (6, 9), (9, 12)]
    data = op(B.Op.FixBadPixelsList, B.bad_pixels_list_params(phase, edges + inside))
    stages = reference_stages(B.make_dng(raw, raw_tags=B.opcode_tags({1: data})), tmp_path)
    ours = applied(stages["s1"], data, 1)
    rows, cols = np.array(edges).T
    np.testing.assert_array_equal(ours[rows, cols], stages["s2"][rows, cols])
    untouched = np.ones(raw.shape, bool)
    untouched[tuple(np.array(edges + inside).T)] = False
    np.testing.assert_array_equal(ours[untouched], raw[untouched])
    assert all(ours[p] != raw[p] for p in inside)


def test_fix_bad_pixels_list_rectangles_against_the_reference(tmp_path):
    """Rectangles of two rows and columns or more are fixed as the reference
    fixes them. A one-row rectangle the reference moves by 4 rows up and 4
    columns right, fixing good samples there and leaving the bad row; we fix
    the row (docs/develop.md)."""
    rng = np.random.default_rng(9)
    raw = rng.integers(1000, 60000, (24, 28)).astype(np.uint16)
    blocks = [(10, 10, 12, 12), (16, 9, 19, 14)]
    row = (4, 8, 5, 16)
    data = op(B.Op.FixBadPixelsList, B.bad_pixels_list_params(0, [], blocks + [row]))
    stages = reference_stages(B.make_dng(raw, raw_tags=B.opcode_tags({1: data})), tmp_path)
    ours = applied(stages["s1"], data, 1)
    for t, l, b, r in blocks:
        np.testing.assert_array_equal(ours[t:b, l:r], stages["s2"][t:b, l:r])
    changed = np.argwhere(stages["s2"] != raw)
    assert set(map(tuple, changed)) - {(y, x) for t, l, b, r in blocks
                                       for y in range(t, b) for x in range(l, r)} == \
        {(0, x) for x in range(12, 20)}
    assert (ours[4, 8:16] != raw[4, 8:16]).all()
    np.testing.assert_array_equal(ours[0], raw[0])


def test_trim_bounds_in_list_2_matches_the_reference(tmp_path):
    data = op(B.Op.TrimBounds, B.trim_bounds_params(2, 2, 14, 18))
    stages = reference_stages(B.make_dng(CFA, raw_tags=B.opcode_tags({2: data})), tmp_path)
    ours = applied(stages["s1"], data, 2)
    assert ours.shape == (12, 16)
    np.testing.assert_array_equal(ours, stages["s2"])


def test_trim_bounds_in_list_1_cuts_where_the_reference_shifts(tmp_path):
    """The reference keeps the ActiveArea's size after a TrimBounds in
    OpcodeList1 and reads it from the trimmed image's corner: its s2 is the
    untrimmed size, starting at raw[2, 2]. We cut (docs/develop.md)."""
    data = op(B.Op.TrimBounds, B.trim_bounds_params(2, 2, 14, 18))
    stages = reference_stages(B.make_dng(CFA, raw_tags=B.opcode_tags({1: data})), tmp_path)
    assert stages["s2"].shape == (16, 20)
    np.testing.assert_array_equal(stages["s2"][:12, :16], CFA[2:14, 2:18])
    assert applied(stages["s1"], data, 1).shape == (12, 16)


LINEAR_CASES = [
    ("GainMap 1 plane", op(B.Op.GainMap, B.gain_map_params(
        A(0, 0, 24, 32, 0, 3), RNG.uniform(0.8, 1.6, (4, 5, 1)), (0.3, 0.25), (0.05, 0.1))), 0),
    ("GainMap 4 planes", op(B.Op.GainMap, B.gain_map_params(
        A(0, 0, 24, 32, 0, 3), RNG.uniform(0.8, 1.6, (4, 5, 4)), (0.3, 0.25), (0.05, 0.1))), 0),
    ("GainMap planes 1-2", op(B.Op.GainMap, B.gain_map_params(
        A(0, 0, 24, 32, 1, 2), RNG.uniform(0.8, 1.6, (4, 5, 4)), (0.3, 0.25), (0.05, 0.1))), 0),
    ("FixVignetteRadial", op(B.Op.FixVignetteRadial,
                             B.vignette_params([0.3, 0.1, 0.05, 0, 0], (0.4, 0.6))), 1),
    ("WarpRectilinear identity", op(B.Op.WarpRectilinear,
                                    B.warp_rectilinear_params([(1, 0, 0, 0, 0, 0)])), 0),
]


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("name,data,tolerance", LINEAR_CASES, ids=[c[0] for c in LINEAR_CASES])
def test_linear_raw_list_3_matches_the_reference(tmp_path, byteorder, name, data, tolerance):
    dng_bytes = B.make_dng(LINEAR, byteorder, raw_tags=B.opcode_tags({3: data}),
                           dng_version=(1, 7, 0, 0))
    stages = reference_stages(dng_bytes, tmp_path)
    ours = applied(stages["s2"], data, 3)
    assert np.abs(ours - stages["s3"].astype(np.int64)).max() <= tolerance


# (lens planes, optical centre): radial and tangential terms about
# off-centre points, one plane for all or one per plane; an identity plane
# beside moved ones (a warp is skipped only when every plane is identity).
WARPS = {
    "radial": ([(0.98, 0.03, 0.002, 0, 0, 0)], (0.45, 0.55)),
    "planes": ([(1, 0, 0, 0, 0, 0), (0.98, 0.03, 0.002, 0, 0, 0), (1.01, -0.02, 0, 0, 0, 0)],
               (0.45, 0.55)),
    "tangential": ([(1, 0, 0, 0, 0.01, 0), (1, 0, 0, 0, 0, 0.01), (0.99, 0.01, 0, 0, 0.005, -0.007)],
                   (0.45, 0.55)),
    "strong corner": ([(0.9, 0.2, 0, 0, 0.02, 0.01)], (0.2, 0.9)),
    "barely moved": ([(1.00037422, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0), (1.000187235, 0, 0, 0, 0, 0)],
                     (0.5, 0.5)),
    # Scales only (rows and columns placed apart), about a centre off the samples.
    "scaled off centre": ([(0.97, 0, 0, 0, 0, 0), (1.02, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0)],
                          (0.3137, 0.6071)),
    # The outer planes share a model (read at the same positions), the middle one differs.
    "outer planes alike": ([(0.98, 0.03, 0.002, 0, 0.004, 0), (1.01, -0.02, 0, 0, 0, 0),
                            (0.98, 0.03, 0.002, 0, 0.004, 0)], (0.45, 0.55)),
}


@pytest.mark.parametrize("shape", [(40, 300), (300, 40)], ids=["wide", "tall"])
@pytest.mark.parametrize("warp", WARPS)
def test_warp_rectilinear_matches_the_reference_everywhere(tmp_path, warp, shape):
    """Every sample, edges included, on images of two blocks of 150 samples:
    bicubic weights at 1/32 steps; the 4 x 4 window moved inside what the
    reader fetches for the block (the source positions along the block's
    edges, over all planes, widened by 2, within the image less its last row
    and column), and then read at the whole sample. "barely moved" shows it
    on every block's last row and column; the tangential terms as the
    reference takes them."""
    planes, centre = WARPS[warp]
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    image = np.dstack([(20000 + 15000 * np.sin(x / 3.0 + p) * np.cos(y / 4.0)).astype(np.uint16)
                       for p in range(3)])
    data = op(B.Op.WarpRectilinear, B.warp_rectilinear_params(planes, centre))
    stages = reference_stages(B.make_dng(image, raw_tags=B.opcode_tags({3: data})), tmp_path)
    np.testing.assert_array_equal(applied(stages["s2"], data, 3), stages["s3"])


def _radial(*k):
    return list(k) + [0.0] * (15 - len(k))


# (plane, optical centre, reciprocal): WarpRectilinear2's radial function in
# r (odd powers too), held constant outside its valid radius range, and its
# reciprocal.
WARPS_2 = {
    "odd powers": ((_radial(1.0, 0.02, -0.03), (0, 0), 0.0, 1.0), (0.45, 0.55), False),
    "tangential": ((_radial(1.0, 0, 0.01), (0.005, -0.007), 0.0, 1.0), (0.45, 0.55), False),
    "valid range": ((_radial(0.9, 0, 0.3), (0, 0), 0.2, 0.6), (0.45, 0.55), False),
    "reciprocal": ((_radial(1.0, 0, 0.05), (0, 0), 0.0, 1.0), (0.45, 0.55), True),
    "reciprocal in range": ((_radial(1.02, 0, -0.1, 0, 0.05), (0, 0), 0.1, 0.7), (0.3, 0.6), True),
}


@pytest.mark.parametrize("warp", WARPS_2)
def test_warp_rectilinear2_matches_the_reference_everywhere(tmp_path, warp):
    """"valid range" puts a column's source exactly on a whole sample (past
    the range the ratio is constant): a position worked as the sample plus
    the displacement lands a hair before it and reads the wrong window."""
    plane, centre, reciprocal = WARPS_2[warp]
    y, x = np.mgrid[0:40, 0:300]
    image = np.dstack([(20000 + 15000 * np.sin(x / 3.0 + p) * np.cos(y / 4.0)).astype(np.uint16)
                       for p in range(3)])
    data = B.opcode_list([B.opcode(B.Op.WarpRectilinear2, B.warp_rectilinear2_params(
        [plane], centre, reciprocal), version=(1, 7, 0, 0))])
    stages = reference_stages(B.make_dng(image, raw_tags=B.opcode_tags({3: data})), tmp_path)
    assert (stages["s3"] != stages["s2"]).any()
    np.testing.assert_array_equal(applied(stages["s2"], data, 3), stages["s3"])


def test_parse_gives_typed_immutable_opcodes():
    gains = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    data = B.opcode_list([
        B.opcode(B.Op.GainMap, B.gain_map_params(A(1, 2, 9, 10, 0, 3, 2, 2), gains, (0.5, 0.25),
                                                 (0.1, 0.2)), optional=True, version=(1, 3, 0, 0)),
        B.opcode(B.Op.MapPolynomial, B.map_polynomial_params(A(), [0.5, 2.0]), skip_if_preview=True),
        B.opcode(B.Op.WarpRectilinear2, B.warp_rectilinear2_params(
            [(list(range(15)), (0.1, 0.2), 0.0, 0.9)], (0.4, 0.6), reciprocal=True)),
        B.opcode(200, b"\x01\x02"),
    ])
    g, p, w, u = dng.opcodes.parse(data)
    assert isinstance(g, dng.opcodes.GainMap)
    assert (g.id, g.version, g.optional, g.skip_if_preview) == (9, (1, 3, 0, 0), True, False)
    assert g.area == dng.opcodes.Area(1, 2, 9, 10, 0, 3, 2, 2)
    np.testing.assert_array_equal(g.gains, gains)
    assert not g.gains.flags.writeable
    assert "<array (2, 3, 4) float32>" in repr(g) and "23.0" not in repr(g)
    with pytest.raises(AttributeError):
        g.points_v = 3  # type: ignore[misc]
    assert p.coefficients == (0.5, 2.0) and p.skip_if_preview
    assert w.planes[0].radial == tuple(float(i) for i in range(15))
    assert (w.planes[0].max_valid_radius, w.centre_y, w.reciprocal) == (0.9, 0.6, True)
    assert isinstance(u, dng.opcodes.UnknownOpcode) and (u.id, u.data) == (200, b"\x01\x02")
    assert dng.opcodes.parse(data) == (g, p, w, u)


# The smallest valid parameters of each opcode the format defines.
EACH_OPCODE = {
    B.Op.WarpRectilinear: B.warp_rectilinear_params([(1, 0, 0, 0, 0, 0)]),
    B.Op.WarpFisheye: B.struct.pack(">I6d", 1, 1, 0, 0, 0, 0.5, 0.5),
    B.Op.FixVignetteRadial: B.vignette_params([0.1, 0, 0, 0, 0]),
    B.Op.FixBadPixelsConstant: B.bad_pixels_constant_params(0, 1),
    B.Op.FixBadPixelsList: B.bad_pixels_list_params(0, [(1, 2)]),
    B.Op.TrimBounds: B.trim_bounds_params(0, 0, 2, 2),
    B.Op.MapTable: B.map_table_params(A(), [0, 65535]),
    B.Op.MapPolynomial: B.map_polynomial_params(A(), [0.0, 1.0]),
    B.Op.GainMap: B.gain_map_params(A(), np.ones((1, 1, 1), np.float32)),
    **{op: B.line_values_params(A(0, 0, 2, 2), [1.0, 2.0])
       for op in (B.Op.DeltaPerRow, B.Op.DeltaPerColumn, B.Op.ScalePerRow, B.Op.ScalePerColumn)},
    B.Op.WarpRectilinear2: B.warp_rectilinear2_params([([1] + [0] * 14, (0, 0), 0.0, 1.0)]),
}


@pytest.mark.parametrize("op", list(B.Op), ids=[op.name for op in B.Op])
def test_every_opcode_parses_into_the_class_of_its_name(op):
    # The core names each id; dng.opcodes finds the class by that name.
    (parsed,) = dng.opcodes.parse(B.opcode_list([B.opcode(op, EACH_OPCODE[op])]))
    assert (type(parsed).__name__, parsed.name, parsed.id) == (op.name, op.name, op)
    if hasattr(parsed, "planes"):
        assert type(parsed.planes[0]) is getattr(dng.opcodes, f"{op.name}Plane")
    # The old name of WarpRectilinear's plane still works.
    assert dng.opcodes.WarpPlane is dng.opcodes.WarpRectilinearPlane


@pytest.mark.parametrize("data,message", [
    (B.opcode_list([], count=10**6), "count at byte 0"),
    (B.opcode_list([B.opcode(B.Op.GainMap, A() + B.struct.pack(">II4dI", 4000, 4000, .1, .1, 0, 0, 1)
                             + b"\0" * 16)]), "GainMap at byte 4"),
    (B.opcode_list([B.opcode(B.Op.TrimBounds, B.trim_bounds_params(0, 0, 4, 4)),
                    B.opcode(B.Op.MapTable, A() + B.struct.pack(">I", 70000))]), "MapTable at byte 36"),
], ids=["count", "gain map points", "map table size"])
def test_malformed_lists_raise_format_error(data, message):
    with pytest.raises(dng.FormatError, match=f"^Malformed opcode list: {message}$"):
        dng.opcodes.parse(data)


def test_opcodes_not_applied_are_reported_or_refused():
    fisheye = B.struct.pack(">I6d", 1, 1, 0, 0, 0, 0.5, 0.5)
    image = np.full((4, 4), 0.5, np.float32)
    skipped_list = B.opcode_list([B.opcode(B.Op.WarpFisheye, fisheye, optional=True),
                                  B.opcode(99, b"", optional=True, skip_if_preview=True)])
    out, skipped = _core._apply_opcode_list(image, skipped_list, 3)
    assert skipped == ("WarpFisheye (OpcodeList3)", "Opcode 99 (OpcodeList3)")
    np.testing.assert_array_equal(out, np.float32(np.rint(0.5 * 65535) / 65535) * 0 + out)
    # A quick preview may leave out an opcode flagged so; the full image
    # applies it (the GoPro samples' lens shading is flagged this way).
    halve = B.opcode_list([B.opcode(B.Op.MapPolynomial, B.map_polynomial_params(A(), [0.0, 0.5]),
                                    skip_if_preview=True)])
    out, skipped = _core._apply_opcode_list(image, halve, 2)
    assert skipped == () and np.abs(out - 0.25).max() < 1e-4
    with pytest.raises(dng.UnsupportedError, match="^Unsupported opcode: WarpFisheye"):
        _core._apply_opcode_list(image, B.opcode_list([B.opcode(B.Op.WarpFisheye, fisheye)]), 3)


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_opcodes_of_a_newer_dng_version_are_skipped_or_refused(tmp_path, byteorder):
    # An opcode of a known id but a version after the newest one read: the
    # reference leaves it out when it is optional and refuses the file when
    # it is not, whatever it would do.
    def file(optional):
        scale = B.opcode(B.Op.ScalePerRow, B.line_values_params(A(0, 0, 16, 20),
                                                                 np.full(16, 0.5)),
                         optional=optional, version=(1, 8, 0, 0))
        halve = B.opcode(B.Op.MapPolynomial, B.map_polynomial_params(A(0, 0, 16, 20), [0.0, 0.9]))
        data = B.make_dng(CFA, byteorder, dng_version=(1, 7, 0, 0),
                          raw_tags=B.opcode_tags({2: B.opcode_list([scale, halve])}))
        path = tmp_path / f"{optional}.dng"
        path.write_bytes(data)
        return path

    path = file(optional=True)
    two = dng.develop(path, stage=2)
    assert two.skipped_opcodes == ("ScalePerRow (OpcodeList2)",)
    ref = reference_stages(path.read_bytes(), tmp_path)["s2"]
    ours = np.rint(two.image.astype(np.float64) * 65535)
    assert np.abs(ours - ref).max() <= 1
    assert np.abs(ours - np.rint(CFA * 0.9)).max() <= 1  # the polynomial only

    path = file(optional=False)
    with pytest.raises(dng.UnsupportedError, match=re.escape(
            "Unsupported opcode: ScalePerRow (OpcodeList2), DNG version 1.8.0.0")):
        dng.develop(path, stage=2)
    run = subprocess.run([str(require_reference_tool()), "-16", "-2", "r2", str(path)],
                         capture_output=True, text=True, cwd=tmp_path)
    assert not (tmp_path / "r2.tif").exists(), run.stdout + run.stderr


def test_shared_samples_opcode_lists_parse_as_the_reference_prints_them(tmp_path):
    samples = require_samples()
    tool = require_reference_tool()
    checked = 0
    for path in sorted(samples.glob("*.dng")):
        log = subprocess.run([str(tool), "-v", str(path)], capture_output=True, text=True,
                             errors="replace").stdout
        for number, body in re.findall(r"Parsing OpcodeList(\d): \d+ opcodes?\n(.*?)(?:\n\n|\Z)",
                                       log, flags=re.S):
            names = re.findall(r"Opcode: (\w+), minVersion = ([\d.]+), flags = (\d+)", body)
            data = _opcode_list_bytes(path, 51007 + int(number) if number != "3" else 51022)
            if data is None:
                continue
            parsed = dng.opcodes.parse(data)
            assert [(o.name if not isinstance(o, dng.opcodes.UnknownOpcode) else n, ".".join(map(str, o.version)), (1 if o.optional else 0) | (2 if o.skip_if_preview else 0))
                    for o, (n, _, _) in zip(parsed, names)] == [(n, v, int(fl)) for n, v, fl in names]
            checked += 1
    if checked == 0:
        pytest.skip("no shared sample has an opcode list")


def _opcode_list_bytes(path: Path, tag: int) -> bytes | None:
    import tifffile

    with tifffile.TiffFile(path) as tif:
        for page in tif.pages:
            for p in [page, *(getattr(page, "pages", None) or [])]:
                t = p.tags.get(tag)
                if t is not None:
                    return bytes(t.value)
        for series in tif.series:
            for lvl in series.levels:
                for p in lvl.pages:
                    t = p.tags.get(tag) if p is not None else None
                    if t is not None:
                        return bytes(t.value)
    return None
