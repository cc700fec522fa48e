"""dng.develop on hostile files (tests/develop_hostile.py): every case ends
in a DngError or a picture without NaN; opcode lists asking for more work
than their file holds, and a DefaultScale that would make gigabytes, are
refused before the work; colour tags holding NaN are left out, as if absent;
TrimBounds in OpcodeList1 gives its own shape. fuzz/measure_develop.py
prints what each case costs."""

from __future__ import annotations

import numpy as np
import pytest

import develop_hostile as hostile
import dng
import dng.opcodes
import dngbuild
from dngbuild import Entry, Op, opcode, opcode_list

WORK = "Opcode lists ask for more work than the file can hold"
SCALE = "DefaultScale is out of range"

# The outcome of each case: a FormatError matching the text, or None for a
# picture (checked for NaN; the colour cases are compared below).
COUNT = "Malformed opcode list: count at byte 0"
REFUSED = {
    "map-polynomial-14500-on-2000x2000": COUNT,
    "warp-rectilinear-11000-on-2000x2000": COUNT,
    "bad-pixels-constant-40000-on-2000x2000": COUNT,
    "map-polynomial-4000-on-2000x2000": WORK,
    "warp-rectilinear-4000-on-2000x2000": WORK,
    "bad-pixels-constant-4000-on-2000x2000": WORK,
    "bad-pixel-rects-4000-on-2000x2000": WORK,
    "bad-pixel-rect-over-2000x2000": WORK,
    "bad-pixel-rect-over-8000x8000": WORK,
    "empty-opcodes-16mb-in-list-2": COUNT,
    "default-scale-16-on-1024x1024": SCALE,
    # A ColorMatrix1 of floats holding an infinity is left out, and it is
    # the one matrix a colour render needs.
    **{f"colour-matrix-inf-{r}": "ColorMatrix1 is missing" for r in hostile.RENDERS},
    "colour-matrix-huge-linear": "Colour matrix is singular",
    "colour-matrix-huge-look": "Colour matrix is singular",
    "colour-matrix-huge-transfer": "Colour matrix is singular",
    "colour-matrix-huge-look-transfer-16": "Colour matrix is singular",
}


@pytest.mark.parametrize("name", sorted(hostile.CASES))
def test_hostile_case_is_refused_or_developed_without_nan(write, name):
    data, options = hostile.CASES[name]()
    path = write(data)
    if name in REFUSED:
        with pytest.raises(dng.FormatError, match=REFUSED[name]):
            dng.develop(path, **options)
        return
    image = dng.develop(path, **options).image
    if image.dtype.kind == "f":
        assert not np.isnan(image).any()


# Colour tags that hold a NaN (or are beyond any profile) are left out: the
# picture is the one of the file without them.
WITHOUT = {
    "baseline-exposure-nan": {"BaselineExposure": None},
    "forward-matrix-nan": {},
    "neutral-nan": {"AsShotNeutral": None},
    "hue-sat-map-nan": {},
    "hue-sat-map-huge-shift": {},
    "look-table-nan": {},
    "tone-curve-nan": {},
}


@pytest.mark.parametrize("name", sorted(WITHOUT))
@pytest.mark.parametrize("render", ["linear", "look-transfer-16"])
def test_unusable_colour_tag_counts_as_absent(write, name, render):
    options = hostile.RENDERS[render]
    got = dng.develop(write(hostile.colour_file(hostile.COLOUR_TAGS[name])), **options).image
    want = dng.develop(write(hostile.colour_file(WITHOUT[name])), **options).image
    np.testing.assert_array_equal(got, want)


def test_exposure_beyond_64_stops_is_held_there(write):
    def render(stops, **options):
        tags = {"BaselineExposure": Entry(50730, dngbuild.SRATIONAL, (stops, 1))}
        return dng.develop(write(hostile.colour_file(tags)), **options).image

    for options in ({}, {"look": True}, {"look": True, "transfer": True}):
        for stops in (200, -200):
            held = render(stops, **options)
            np.testing.assert_array_equal(held, render(64 if stops > 0 else -64, **options))
            assert np.isfinite(held).all()
    assert render(200).max() > 1e15 and render(200, look=True).max() == 1


@pytest.mark.parametrize("scale, refused", [(8, False), (16, True)])
def test_default_scale_bounded_by_the_file(write, scale, refused):
    """A 256 x 256 picture scaled 8 x 8 (4 Mi pixels, the constant bound) is
    made; 16 x 16 of a file of a few kilobytes is not."""
    data = dngbuild.build(hostile._scaled_ifds(256, scale))
    if refused:
        with pytest.raises(dng.FormatError, match=SCALE):
            dng.develop(write(data))
    else:
        assert dng.develop(write(data)).image.shape == (256 * scale, 256 * scale, 3)


@pytest.mark.parametrize("bounds, active_area, want", [
    # No ActiveArea: the trimmed image whole.
    ((2, 2, 10, 12), None, (slice(2, 10), slice(2, 12))),
    # The file's ActiveArea is read in the trimmed image's coordinates and
    # cut to what the trimmed image holds.
    ((2, 2, 10, 12), (0, 0, 16, 16), (slice(2, 10), slice(2, 12))),
    ((2, 2, 10, 12), (1, 3, 16, 16), (slice(3, 10), slice(5, 12))),
    ((0, 0, 16, 16), (1, 3, 15, 14), (slice(1, 15), slice(3, 14))),
])
def test_trim_bounds_in_list_1(write, bounds, active_area, want):
    path = write(trim_file(bounds, active_area))
    image = dng.develop(path, stage=2).image
    np.testing.assert_array_equal(np.rint(image * 65535), hostile.TRIM_RAW[want])


def trim_file(bounds, active_area):
    data = hostile.trim_file(bounds, active_area or (0, 0, 16, 16))
    if active_area is None:  # the builder always writes one: take it out
        lists = {1: opcode_list([opcode(Op.TrimBounds, dngbuild.trim_bounds_params(*bounds))])}
        data = dngbuild.make_dng(hostile.TRIM_RAW, white_level=65535,
                                 raw_tags={"ActiveArea": None, **dngbuild.opcode_tags(lists)})
    return data


def test_active_area_outside_the_trimmed_image_is_refused(write):
    path = write(hostile.trim_file((2, 2, 10, 12), (9, 0, 16, 16)))
    with pytest.raises(dng.FormatError, match="ActiveArea lies outside the raw image"):
        dng.develop(path, stage=2)


@pytest.mark.parametrize("count, size, refused", [
    (4096, 16, False),    # the constant bound: any list of 4096 opcodes
    (4097, 16, True),
    (8192, 128, False),   # one opcode per 128 bytes
    (8192, 112, True),
])
def test_opcode_count_bounded_by_the_bytes(count, size, refused):
    data = hostile.repeated(99, bytes(size - 16), count, optional=True)
    if refused:
        with pytest.raises(dng.FormatError, match="count at byte 0"):
            dng.opcodes.parse(data)
    else:
        ops = dng.opcodes.parse(data)
        assert len(ops) == count and ops[0] == ops[-1] and ops[0].data == bytes(size - 16)


def test_work_bound_leaves_a_real_list_alone(write):
    """Work up to the constant bound is done: 100 whole-image polynomials on
    a 1000 x 1000 image (6 x 10^8 units of work, about half a second of one core)."""
    data = hostile.tiled_cfa(1000, {2: hostile.polynomials(100)})
    image = dng.develop(write(data), stage=2).image
    assert image.shape == (1000, 1000) and np.all(image == image[0, 0])
