"""dng.develop(half=True): each 2 x 2 cell of stage 2 one pixel in place of
the demosaic, against a NumPy reckoning of its own from the raw values and
against stage 2 binned; OpcodeList3 and the crop at half size; what it
refuses. And stage 3 made straight into its array, as the planes were."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

import dng
import dngbuild
from conftest import require_reference_tool, require_samples

RNG = np.random.default_rng(27)
SHORT = dngbuild.SHORT
HERO6 = "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"


def linearised(raw: np.ndarray, black: int, white: int) -> np.ndarray:
    """Stage 2 of a plain black and white level as 16-bit integers: the
    scale worked in double and rounded once."""
    v = (raw.astype(np.float64) - black) * (65535.0 / (white - black))
    return np.clip(np.floor(v + 0.5), 0, 65535).astype(np.int64)


def _repeat_pattern(a: np.ndarray, axis: int) -> np.ndarray:
    """An odd length made even with the line two before the last (the same
    colours of the pattern), or zeros for a single line."""
    n = a.shape[axis]
    if n % 2 == 0:
        return a
    extra = np.take(a, [n - 2], axis=axis) if n > 1 else np.zeros_like(np.take(a, [0], axis=axis))
    return np.concatenate([a, extra], axis=axis)


def binned_cfa(stage2: np.ndarray, cfa: tuple[int, ...]) -> np.ndarray:
    """16-bit stage 2 of a 2 x 2 Bayer mosaic at half size: red, the two
    greens' mean rounded half up, blue; an odd last row or column takes the
    one two before it as the cell's second."""
    s = _repeat_pattern(_repeat_pattern(stage2, 0), 1)
    cells = {(i // 2, i % 2): c for i, c in enumerate(cfa)}
    at = {c: [s[r::2, col::2] for (r, col), k in cells.items() if k == c] for c in (0, 1, 2)}
    green = (at[1][0] + at[1][1] + 1) // 2
    return np.stack([at[0][0], green, at[2][0]], axis=-1)


def binned_planes(stage2: np.ndarray) -> np.ndarray:
    """16-bit (H, W, C) at half size: each 2 x 2 cell's mean, (sum + n / 2)
    // n over the n samples it holds (4, or 2 or 1 at an odd edge)."""
    h, w = stage2.shape[:2]
    padded = np.zeros((h + h % 2, w + w % 2) + stage2.shape[2:], np.int64)
    padded[:h, :w] = stage2
    count = np.zeros((h + h % 2, w + w % 2), np.int64)
    count[:h, :w] = 1
    def cell_sum(a):
        return a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]
    n = cell_sum(count)[..., None]
    return (cell_sum(padded) + n // 2) // n


def as_16(image: np.ndarray) -> np.ndarray:
    return np.rint(image.astype(np.float64) * 65535).astype(np.int64)


# ----------------------------------------------------------------------------
# Stage 3 at half size


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("shape", [(30, 44), (31, 45), (2, 2), (3, 5), (1, 8), (5, 1)])
@pytest.mark.parametrize("cfa", [(0, 1, 1, 2), (2, 1, 1, 0), (1, 0, 2, 1), (1, 2, 0, 1)])
def test_cfa_cells_against_numpy(cfa, shape, byteorder, make):
    raw = RNG.integers(0, 4096, shape, dtype=np.uint16)
    path = make(raw, byteorder, black_level=150, white_level=4000,
                cfa_pattern=cfa)
    half = dng.develop(path, stage=3, half=True).image
    assert half.dtype == np.float32 and half.flags.c_contiguous
    expected = binned_cfa(linearised(raw, 150, 4000), cfa)
    assert half.shape == expected.shape
    np.testing.assert_array_equal(as_16(half), expected)
    # The same as stage 2 binned: the levels, the pattern and the rounding
    # of the full-size stages are the half-size one's.
    np.testing.assert_array_equal(as_16(half), binned_cfa(as_16(dng.develop(path, stage=2).image),
                                                          cfa))


def test_cfa_phase_runs_from_the_active_area(make):
    # An odd margin shifts the pattern: the cells start at the area's corner.
    raw = RNG.integers(0, 65536, (27, 33), dtype=np.uint16)
    path = make(raw, active_area=(1, 3, 27, 33), default_crop=((0, 0), (30, 26)))
    stage2 = as_16(dng.develop(path, stage=2).image)
    assert stage2.shape == (26, 30)
    assert dng.develop(path, stage=3, half=True).image.shape == (13, 15, 3)
    half = as_16(dng.develop(path, stage=3, half=True).image)
    np.testing.assert_array_equal(half, binned_cfa(stage2, (0, 1, 1, 2)))


@pytest.mark.parametrize("planes", [1, 3])
def test_linear_raw_is_the_2x2_mean(planes, make):
    raw = RNG.integers(0, 65536, (21, 26, planes) if planes > 1 else (21, 26, 1),
                       dtype=np.uint16)
    raw = raw if planes > 1 else raw[:, :, 0]
    path = make(raw, photometric=34892, black_level=0, white_level=65535)
    half = dng.develop(path, stage=3, half=True).image
    stage2 = as_16(dng.develop(path, stage=2).image)
    expected = binned_planes(stage2.reshape(21, 26, planes))
    assert expected.shape == (11, 13, planes)
    np.testing.assert_array_equal(as_16(half).reshape(expected.shape), expected)
    np.testing.assert_array_equal(
        binned_planes(raw.astype(np.int64).reshape(21, 26, planes)), expected)


def reference_half_stage_3(path: str, tmp_path) -> np.ndarray:
    """The reference tool's stage 3 at half size: its preview render asked
    for the size that a downscale of 2 gives (-size). That render leaves
    out the opcodes flagged skip_if_preview, which half=True applies: the
    files compared here have none."""
    import tifffile

    h, w = dng.develop(path, stage=2).image.shape[:2]
    size = max((h + 1) // 2, (w + 1) // 2)
    out = tmp_path / "half3"
    subprocess.run([str(require_reference_tool()), "-16", "-size", str(size), "-3", str(out),
                    path], capture_output=True, timeout=300, check=False)
    return tifffile.imread(f"{out}.tif").astype(np.int64)


@pytest.mark.parametrize("shape, cfa", [((30, 44), (0, 1, 1, 2)), ((31, 45), (1, 2, 0, 1)),
                                        ((3, 5), (2, 1, 1, 0)), ((40, 61), (1, 0, 2, 1))])
def test_cfa_cells_against_the_reference(shape, cfa, make, tmp_path):
    raw = RNG.integers(0, 65536, shape, dtype=np.uint16)
    path = make(raw, cfa_pattern=cfa, black_level=300, white_level=60000)
    ours = as_16(dng.develop(path, stage=3, half=True).image)
    np.testing.assert_array_equal(ours, reference_half_stage_3(path, tmp_path).reshape(ours.shape))


# ----------------------------------------------------------------------------
# OpcodeList3 and the crop at half size


def _list3(*opcodes: bytes) -> dict:
    return {"OpcodeList3": dngbuild.Entry(51022, 7, dngbuild.opcode_list(list(opcodes)))}


@pytest.mark.parametrize("area, rows, cols", [
    # top, left, bottom, right at full size; the rows and columns at half size.
    ((4, 6, 18, 24), slice(2, 9), slice(3, 12)),
    ((3, 5, 17, 23), slice(2, 9), slice(3, 12)),   # odd edges round half up
    ((0, 0, 0, 0), slice(0, 15), slice(0, 20)),    # empty: the whole image
    ((3, 0, 4, 40), slice(0, 0), slice(0, 0)),     # one row that halves to none
])
def test_list_3_areas_are_halved(area, rows, cols, make):
    raw = RNG.integers(0, 65536, (30, 40), dtype=np.uint16)
    poly = dngbuild.opcode(dngbuild.Op.MapPolynomial, dngbuild.map_polynomial_params(
        dngbuild.opcode_area(*area, planes=3), [0.0, 0.5]))
    plain = as_16(dng.develop(make(raw), stage=3, half=True).image)
    half = as_16(dng.develop(make(raw, raw_tags=_list3(poly)), stage=3, half=True).image)
    # Halved where the area lies (to a unit: the opcode works in float),
    # untouched elsewhere.
    inside = np.zeros(plain.shape, bool)
    inside[rows, cols] = True
    np.testing.assert_array_equal(half[~inside], plain[~inside])
    assert np.abs(half[inside] - np.floor(plain[inside] * 0.5 + 0.5)).max(initial=0) <= 1


def test_list_3_row_pitch_counts_at_half_size(make):
    # The pitch is kept, as the reference keeps it for a scaled area: every
    # second row of the halved area.
    raw = RNG.integers(0, 65536, (32, 32), dtype=np.uint16)
    delta = dngbuild.opcode(dngbuild.Op.DeltaPerRow, dngbuild.line_values_params(
        dngbuild.opcode_area(4, 0, 20, 32, planes=3, row_pitch=2), [500.0 * (k + 1) for k in range(8)]))
    plain = dng.develop(make(raw), stage=3, half=True).image
    half = dng.develop(make(raw, raw_tags=_list3(delta)), stage=3, half=True).image
    changed = np.flatnonzero((half != plain).any(axis=(1, 2)))
    assert list(changed) == [2, 4, 6, 8]


def test_final_halves_the_crop(make, tmp_path):
    raw = RNG.integers(0, 65536, (40, 60), dtype=np.uint16)
    path = make(raw, default_crop=((5, 3), (50, 30)))
    final = dng.develop(path, half=True, bits=16).image
    assert final.shape == (15, 25, 3)
    assert dng.develop(path, bits=16).image.shape == (30, 50, 3)
    # The picture is the render of the half-size stage 3 cut to the halved
    # crop: origin (2.5, 1.5) and size (25, 15), rounded half up.
    stage3 = dng.develop(path, stage=3, half=True).image
    cut = np.ascontiguousarray(stage3[2:17, 3:28])
    expected = dng._core._render(cut, path, {"bits": 16, "crop": False})
    np.testing.assert_array_equal(final, expected)


def test_dng_file_develops_half_as_develop(make):
    path = make(RNG.integers(0, 65536, (20, 24), dtype=np.uint16))
    with dng.DngFile(path) as f:
        np.testing.assert_array_equal(f.develop(stage=3, half=True).image,
                                      dng.develop(path, stage=3, half=True).image)


# ----------------------------------------------------------------------------
# What half refuses


def test_refusals(make):
    path = make(RNG.integers(0, 4096, (12, 12), dtype=np.uint16))
    for stage in (1, 2):
        with pytest.raises(ValueError, match="half=True has no effect at stage"):
            dng.develop(path, stage=stage, half=True)
    with pytest.raises(TypeError, match="half must be a bool"):
        dng.develop(path, half=1)
    # Cells of another layout are not averaged: refused as the demosaic
    # refuses them.
    six = make(RNG.integers(0, 4096, (12, 12), dtype=np.uint16), cfa_repeat=(2, 3),
               cfa_pattern=(0, 1, 2, 1, 2, 0))
    with pytest.raises(dng.UnsupportedError, match="Unsupported CFA pattern: 2x3"):
        dng.develop(six, half=True)


# ----------------------------------------------------------------------------
# Stage 3 straight into its array


@pytest.mark.parametrize("method", ["bilinear", "mhc"])
@pytest.mark.parametrize("shape", [(30, 44), (33, 47), (3, 5)])
def test_stage_3_into_its_array_is_the_demosaic_of_stage_2(method, shape, make):
    raw = RNG.integers(0, 65536, shape, dtype=np.uint16)
    path = make(raw, cfa_pattern=(1, 2, 0, 1))
    stage2 = dng.develop(path, stage=2).image
    three = dng.develop(path, stage=3, demosaic=method).image
    assert three.flags.c_contiguous and three.flags.owndata
    np.testing.assert_array_equal(three, dng._core._demosaic(stage2, [1, 2, 0, 1], method, True, 2))


@pytest.mark.slow
def test_hero6_half_is_stage_2_binned():
    path = require_samples() / HERO6
    stage2 = as_16(dng.develop(path, stage=2).image)
    half = dng.develop(path, stage=3, half=True)
    assert half.skipped_opcodes == ()
    np.testing.assert_array_equal(as_16(half.image), binned_cfa(stage2, (0, 1, 1, 2)))
    assert dng.develop(path, half=True, bits=8).image.shape == (1500, 2000, 3)

