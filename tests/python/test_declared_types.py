"""Tags stored as other field types than the format gives them, and the
sample counts of the raw image.

dng reads every integer and real as the type its entry declares, as TIFF
6.0 tells readers to and as tifffile does. Each row of TYPED stores tags of
a small DNG as another type, in both byte orders: where the type holds the
tag's values, dng.load gives every key as tifffile reads the tags and the
pixels as tifffile decodes them; where it cannot, dng raises a FormatError
naming the tag.

_dng keeps its readers of fixed width: a 16-bit reader takes the first two
bytes of a value and a 32-bit one the first four, whatever the type says.
On every file of the table it gives the outcome of the twin file that
stores, in the format's own type, what its reader takes from the entry.

A CFA image has one sample per pixel and a LinearRaw image one to four;
dng refuses any other count, _dng reads it.
"""

from __future__ import annotations

import io
from fractions import Fraction

import numpy as np
import pytest
import test_real_files as real
from conftest import unnamed
import tifftypes
from dngbuild import (ASCII, BYTE, DOUBLE, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, SSHORT,
                      UNDEFINED, Entry, Tag, build, dng_ifds)

import _dng
import dng

# A 8 x 12 CFA image of 16-bit samples; tiled, two 8 x 8 lossless JPEG tiles
# (the second reaching 4 columns past the image).
RAW = (np.arange(8 * 12, dtype=np.uint32).reshape(8, 12) * 683 % 65536).astype(np.uint16)
RAW_TAGS = {
    "BlackLevelRepeatDim": Entry("BlackLevelRepeatDim", SHORT, [2, 2]),
    "BlackLevel": Entry("BlackLevel", SHORT, [64, 65, 66, 67]),
    "CFALayout": Entry("CFALayout", SHORT, 1),
    "LinearizationTable": Entry("LinearizationTable", SHORT, [0, 100, 65535]),
}
IFD0_TAGS = {
    "NoiseProfile": Entry("NoiseProfile", DOUBLE, [1 / 1024, 1 / 65536]),
    "Orientation": Entry("Orientation", SHORT, 6),
}
KEEP = object()  # the value the base file has


def base(tiled: bool):
    """The directory tree: IFD0 with a thumbnail, the raw image in SubIFD 0,
    the Exif IFD."""
    options = dict(compression=7, tile_size=(8, 8)) if tiled else {}
    return dng_ifds(RAW, default_crop=((1, 2), (10, 6)), raw_tags=dict(RAW_TAGS),
                    ifd0_tags=dict(IFD0_TAGS), **options)


def directory(ifd0, where: str):
    return {"IFD0": ifd0, "raw": ifd0.sub_ifds[0], "Exif": ifd0.exif}[where]


def numbers(value) -> list:
    """The values of an entry as numbers; rationals as Fractions."""
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, tuple) and len(value) == 2:  # one (numerator, denominator)
        value = [value]
    if not isinstance(value, (list, tuple)):
        value = [value]
    return [Fraction(*v) if isinstance(v, tuple) else v for v in value]


def as_type(value, type_: int):
    """The same numbers for an entry of another type."""
    values = numbers(value)
    if type_ in (FLOAT, DOUBLE):
        return [float(v) for v in values]
    if type_ in (RATIONAL, SRATIONAL):
        return [(Fraction(v).numerator, Fraction(v).denominator) for v in values]
    if type_ == ASCII:
        return " ".join(str(v) for v in values)
    assert all(v == int(v) for v in values)
    return bytes(int(v) for v in values) if type_ == UNDEFINED else [int(v) for v in values]


def retyped(tiled: bool, changes) -> object:
    ifd0 = base(tiled)
    for where, tag, type_, value in changes:
        d = directory(ifd0, where)
        old = d.find(tag)
        d.set(tag, Entry(tag, type_, as_type(old.value if value is KEEP else value, type_)))
    return ifd0


def raw(tag, type_, value=KEEP):
    return ("raw", tag, type_, value)


def ifd0(tag, type_, value=KEEP):
    return ("IFD0", tag, type_, value)


def exif(tag, type_, value=KEEP):
    return ("Exif", tag, type_, value)


def both(where, tags, type_):
    return [(where, t, type_, KEEP) for t in tags]


# (what, tiled, changes, dng's refusal or None). Each integer tag as LONG
# for SHORT, SHORT for LONG and BYTE; each real as RATIONAL, SRATIONAL,
# FLOAT or DOUBLE, and as an integer type where the format allows one.
TYPED = [
    # the walk and the image
    ("PhotometricInterpretation and Compression LONG", False,
     [raw("PhotometricInterpretation", LONG), raw("Compression", LONG)], None),
    ("PhotometricInterpretation LONG, tiles", True, [raw("PhotometricInterpretation", LONG)], None),
    ("Compression LONG, tiles", True, [raw("Compression", LONG)], None),
    ("NewSubfileType SHORT", False, [raw("NewSubfileType", SHORT)], None),
    ("ImageWidth, ImageLength SHORT", False, both("raw", ["ImageWidth", "ImageLength"], SHORT), None),
    ("ImageWidth, ImageLength BYTE, tiles", True, both("raw", ["ImageWidth", "ImageLength"], BYTE), None),
    ("BitsPerSample LONG", False, [raw("BitsPerSample", LONG)], None),
    ("BitsPerSample BYTE, tiles", True, [raw("BitsPerSample", BYTE)], None),
    ("SamplesPerPixel LONG", False, [raw("SamplesPerPixel", LONG)], None),
    ("SamplesPerPixel BYTE", False, [raw("SamplesPerPixel", BYTE)], None),
    ("TileWidth, TileLength SHORT", True, both("raw", ["TileWidth", "TileLength"], SHORT), None),
    ("TileWidth, TileLength BYTE", True, both("raw", ["TileWidth", "TileLength"], BYTE), None),
    # where the pieces are
    ("RowsPerStrip SHORT, StripByteCounts SHORT", False,
     [raw("RowsPerStrip", SHORT), raw("StripByteCounts", SHORT)], None),
    ("RowsPerStrip BYTE", False, [raw("RowsPerStrip", BYTE)], None),
    ("TileByteCounts SHORT", True, [raw("TileByteCounts", SHORT)], None),
    # colour filter array
    ("CFARepeatPatternDim LONG", False, [raw("CFARepeatPatternDim", LONG)], None),
    ("CFARepeatPatternDim BYTE", False, [raw("CFARepeatPatternDim", BYTE)], None),
    ("CFAPattern SHORT", False, [raw("CFAPattern", SHORT)], None),
    ("CFAPattern LONG", False, [raw("CFAPattern", LONG)], None),
    ("CFAPattern UNDEFINED", False, [raw("CFAPattern", UNDEFINED)], None),
    ("CFALayout LONG", False, [raw("CFALayout", LONG)], None),
    # levels
    *[(f"BlackLevel {name}", False, [raw("BlackLevel", t)], None)
      for name, t in [("LONG", LONG), ("BYTE", BYTE), ("RATIONAL", RATIONAL), ("SRATIONAL", SRATIONAL),
                      ("FLOAT", FLOAT), ("DOUBLE", DOUBLE)]],
    ("BlackLevel RATIONAL with halves", False,
     [raw("BlackLevel", RATIONAL, [64.5, 65, 66.25, 67])], None),
    ("BlackLevelRepeatDim LONG", False, [raw("BlackLevelRepeatDim", LONG)], None),
    ("WhiteLevel LONG", False, [raw("WhiteLevel", LONG)], None),
    ("WhiteLevel BYTE", False, [raw("WhiteLevel", BYTE, 255)], None),
    ("LinearizationTable LONG", False, [raw("LinearizationTable", LONG)], None),
    # area and crop
    ("ActiveArea SHORT", False, [raw("ActiveArea", SHORT)], None),
    ("ActiveArea BYTE", False, [raw("ActiveArea", BYTE)], None),
    *[(f"DefaultCropOrigin, DefaultCropSize {name}", False,
       both("raw", ["DefaultCropOrigin", "DefaultCropSize"], t), None)
      for name, t in [("SHORT", SHORT), ("LONG", LONG), ("BYTE", BYTE), ("SRATIONAL", SRATIONAL),
                      ("FLOAT", FLOAT), ("DOUBLE", DOUBLE)]],
    ("DefaultCropSize DOUBLE with halves", False, [raw("DefaultCropSize", DOUBLE, [9.5, 5.5])], None),
    # IFD0
    ("ColorMatrix1, ColorMatrix2 FLOAT", False, both("IFD0", ["ColorMatrix1", "ColorMatrix2"], FLOAT), None),
    ("ColorMatrix1, ColorMatrix2 DOUBLE", False, both("IFD0", ["ColorMatrix1", "ColorMatrix2"], DOUBLE), None),
    ("ForwardMatrix1 RATIONAL", False,
     [ifd0("ForwardMatrix1", RATIONAL, [0.5, 0.25, 0.125, 0.25, 0.5, 0.25, 0, 0.125, 0.75])], None),
    ("AsShotNeutral SHORT", False, [ifd0("AsShotNeutral", SHORT, [512, 1024, 700])], None),
    *[(f"AsShotNeutral {name}", False, [ifd0("AsShotNeutral", t)], None)
      for name, t in [("SRATIONAL", SRATIONAL), ("FLOAT", FLOAT), ("DOUBLE", DOUBLE)]],
    ("BaselineExposure FLOAT", False, [ifd0("BaselineExposure", FLOAT)], None),
    ("BaselineExposure DOUBLE", False, [ifd0("BaselineExposure", DOUBLE, -0.75)], None),
    ("BaselineExposure RATIONAL", False, [ifd0("BaselineExposure", RATIONAL)], None),
    ("CalibrationIlluminant1, 2 LONG", False,
     both("IFD0", ["CalibrationIlluminant1", "CalibrationIlluminant2"], LONG), None),
    ("CalibrationIlluminant1, 2 BYTE", False,
     both("IFD0", ["CalibrationIlluminant1", "CalibrationIlluminant2"], BYTE), None),
    ("NoiseProfile FLOAT", False, [ifd0("NoiseProfile", FLOAT)], None),
    ("NoiseProfile RATIONAL", False, [ifd0("NoiseProfile", RATIONAL)], None),
    ("DNGVersion SHORT", False, [ifd0("DNGVersion", SHORT)], None),
    ("DNGVersion LONG", False, [ifd0("DNGVersion", LONG)], None),
    ("Orientation LONG", False, [ifd0("Orientation", LONG)], None),
    ("Orientation BYTE", False, [ifd0("Orientation", BYTE)], None),
    # the Exif IFD
    ("ExposureTime, FocalLength DOUBLE", False, both("Exif", ["ExposureTime", "FocalLength"], DOUBLE), None),
    ("FNumber FLOAT", False, [exif("FNumber", FLOAT)], None),
    ("ExposureTime SRATIONAL", False, [exif("ExposureTime", SRATIONAL)], None),
    ("ISOSpeedRatings LONG", False, [exif("ISOSpeedRatings", LONG)], None),
    ("ISOSpeedRatings BYTE", False, [exif("ISOSpeedRatings", BYTE)], None),
    # types that cannot hold the tag
    ("ImageWidth RATIONAL", False, [raw("ImageWidth", RATIONAL)],
     "Tag ImageWidth (256) has a type it cannot hold: RATIONAL"),
    ("ImageLength ASCII", False, [raw("ImageLength", ASCII)],
     "Tag ImageLength (257) has a type it cannot hold: ASCII"),
    ("PhotometricInterpretation SSHORT", False, [raw("PhotometricInterpretation", SSHORT, -32733)],
     "Tag PhotometricInterpretation (262) has a type it cannot hold: SSHORT"),
    ("BitsPerSample DOUBLE", False, [raw("BitsPerSample", DOUBLE)],
     "Tag BitsPerSample (258) has a type it cannot hold: DOUBLE"),
    ("TileWidth FLOAT", True, [raw("TileWidth", FLOAT)], "Tag TileWidth (322) has a type it cannot hold: FLOAT"),
    ("TileByteCounts RATIONAL", True, [raw("TileByteCounts", RATIONAL)],
     "Tag TileByteCounts (325) has a type it cannot hold: RATIONAL"),
    ("StripByteCounts FLOAT", False, [raw("StripByteCounts", FLOAT)],
     "Tag StripByteCounts (279) has a type it cannot hold: FLOAT"),
    ("CFAPattern RATIONAL", False, [raw("CFAPattern", RATIONAL)],
     "Tag CFAPattern (33422) has a type it cannot hold: RATIONAL"),
    ("BlackLevel ASCII", False, [raw("BlackLevel", ASCII)],
     "Tag BlackLevel (50714) has a type it cannot hold: ASCII"),
    ("WhiteLevel RATIONAL", False, [raw("WhiteLevel", RATIONAL)],
     "Tag WhiteLevel (50717) has a type it cannot hold: RATIONAL"),
    ("ColorMatrix1 ASCII", False, [ifd0("ColorMatrix1", ASCII, [1, 0, 0, 0, 1, 0, 0, 0, 1])],
     "Tag ColorMatrix1 (50721) has a type it cannot hold: ASCII"),
    ("ColorMatrix2 SHORT", False, [ifd0("ColorMatrix2", SHORT, [1, 0, 0, 0, 1, 0, 0, 0, 1])],
     "Tag ColorMatrix2 (50722) has a type it cannot hold: SHORT"),
    ("ExposureTime LONG", False, [exif("ExposureTime", LONG, 2)],
     "Tag ExposureTime (33434) has a type it cannot hold: LONG"),
    # values too large for their fields
    ("BitsPerSample LONG 65552", False, [raw("BitsPerSample", LONG, 0x10010)],
     "Tag BitsPerSample (258) holds a value too large for it: 65552"),
    ("CFAPattern SHORT with 256", False, [raw("CFAPattern", SHORT, [0, 1, 256, 2])],
     "Tag CFAPattern (33422) holds a value too large for it: 256"),
]

# What _dng's reader of each tag takes from an entry of a given type, and the
# type of the twin entry that holds it (None: _dng passes the tag over).
_UINT = {SHORT: ("u16", SHORT)}
_UINTS = {SHORT: ("u16s", SHORT)}
_SIGNED = {SRATIONAL: ("srationals", SRATIONAL)}
EXACT_READERS = {
    **{t: (lambda ty: ("u16", SHORT)) for t in (
        Tag.PhotometricInterpretation, Tag.Compression, Tag.BitsPerSample, Tag.SamplesPerPixel,
        Tag.CFALayout, Tag.CalibrationIlluminant1, Tag.CalibrationIlluminant2, Tag.ISOSpeedRatings)},
    Tag.NewSubfileType: lambda ty: ("u32", LONG),
    **{t: (lambda ty: _UINT.get(ty, ("u32", LONG))) for t in (
        Tag.ImageWidth, Tag.ImageLength, Tag.TileWidth, Tag.TileLength)},
    **{t: (lambda ty: ("u16s", SHORT)) for t in (
        Tag.CFARepeatPatternDim, Tag.BlackLevelRepeatDim, Tag.LinearizationTable)},
    **{t: (lambda ty: _UINTS.get(ty, ("u32s", LONG))) for t in (Tag.WhiteLevel, Tag.ActiveArea)},
    # the pieces' tags are read as SHORT or 32-bit values by their type
    **{t: (lambda ty: _UINTS.get(ty, ("u32s", LONG))) for t in (
        Tag.RowsPerStrip, Tag.StripByteCounts, Tag.TileByteCounts)},
    Tag.BlackLevel: lambda ty: {SHORT: ("u16s", SHORT), LONG: ("u32s", LONG),
                                RATIONAL: ("rationals", RATIONAL)}.get(ty, (None, None)),
    **{t: (lambda ty: {SHORT: ("u16s", SHORT), LONG: ("u32s", LONG)}.get(ty, ("rationals", RATIONAL)))
       for t in (Tag.DefaultCropOrigin, Tag.DefaultCropSize)},
    Tag.AsShotNeutral: lambda ty: _UINTS.get(ty, ("rationals", RATIONAL)),
    **{t: (lambda ty: _SIGNED.get(ty, ("rationals", RATIONAL))) for t in (
        Tag.ColorMatrix1, Tag.ColorMatrix2, Tag.ForwardMatrix1, Tag.BaselineExposure)},
    **{t: (lambda ty: ("rationals", RATIONAL)) for t in (
        Tag.ExposureTime, Tag.FNumber, Tag.FocalLength)},
    Tag.NoiseProfile: lambda ty: ("doubles", DOUBLE),
    **{t: (lambda ty: ("bytes", BYTE)) for t in (Tag.CFAPattern, Tag.DNGVersion)},
}
WHERE = {"IFD0": "IFD0", "raw": "SubIFD 0", "Exif": "Exif"}


def fixed_width_twin(tiled: bool, changes, data: bytes) -> bytes:
    """The file that stores, in the format's type, what _dng's readers take
    from the changed entries of `data`."""
    found = tifftypes.directories(data)
    twin = base(tiled)
    for where, tag, _, _ in changes:
        number = Tag[tag]
        entry = next(e for e in found[WHERE[where]] if e[0] == number)
        d = directory(twin, where)
        if number == Tag.Orientation:  # not one of the 45 keys: _dng reads nothing of it
            continue
        reader, type_ = EXACT_READERS[number](entry[1])
        value = None if reader is None else tifftypes.fixed_width(data, entry, reader)
        d.set(number, None if value is None else Entry(number, type_, value))
    return build(twin, "<" if data[:2] == b"II" else ">")


def outcome(load, source):
    try:
        return load(source)
    except RuntimeError as e:
        return (type(e).__name__, str(e))


def expected_keys(path: str, same_values: str) -> dict:
    """Every key of the 45, the orientation and the pixels as tifffile
    reads the file. tifffile keeps BYTE values as bytes, and some of its
    steps cannot use them (BitsPerSample, SamplesPerPixel, the tile size):
    for such a file it reads `same_values`, the base file, which holds the
    same values in the format's types."""
    try:
        return _tifffile_keys(path)
    except (TypeError, ValueError):
        return _tifffile_keys(same_values)


def _tifffile_keys(path: str) -> dict:
    tifffile = real.need_module("tifffile")
    with tifffile.TiffFile(path) as tif:
        ifd0_page = tif.pages.first
        raw_page = real.raw_ifd(ifd0_page)
        names = {"ISO": "ISOSpeedRatings", "ExposureTime": "ExposureTime", "FNumber": "FNumber",
                 "FocalLength": "FocalLength"}
        exif_tag = ifd0_page.tags.get(Tag.ExifIFD)
        exif_values = exif_tag.value if exif_tag is not None else {}
        found = {k: exif_values[v] for k, v in names.items() if v in exif_values}
        exif_numbers = {k: (v[0] / v[1] if isinstance(v, tuple) else v) for k, v in found.items()}
        want = real.expected_metadata(tif, raw_page, exif_numbers)
        # dng reads BlackLevel of every type that holds it.
        want["black_level"] = [float(v) for v in real.values(raw_page.tags.get(Tag.BlackLevel))]
        want["orientation"] = real.first(ifd0_page, Tag.Orientation, 1)
        want["raw"] = raw_page.asarray()
    return want


@pytest.mark.parametrize("byteorder", ["<", ">"], ids=["II", "MM"])
@pytest.mark.parametrize("what, tiled, changes, refusal", TYPED, ids=[row[0] for row in TYPED])
def test_tags_read_by_their_declared_type(what, tiled, changes, refusal, byteorder, write):
    data = build(retyped(tiled, changes), byteorder)
    path = write(data)

    if refusal is None:
        ours = dng.load(path)
        want = expected_keys(path, write(build(base(tiled), byteorder)))
        problems = [d for key, theirs in want.items() if key != "raw"
                    for d in real.differences(ours[key], theirs, key)]
        assert not problems, "; ".join(problems)
        np.testing.assert_array_equal(ours["raw"], want["raw"])
        np.testing.assert_array_equal(ours["raw"], RAW)
        assert real.differences(dng.load(io.BytesIO(data)), ours, "from memory") == []
    else:
        with pytest.raises(dng.FormatError) as caught:
            dng.load(path)
        assert unnamed(caught.value) == refusal

    # _dng reads each changed entry at its reader's width: the twin's outcome.
    twin = write(fixed_width_twin(tiled, changes, data))
    theirs, twins = outcome(_dng.load_dng, path), outcome(_dng.load_dng, twin)
    assert real.differences(theirs, twins, "_dng") == [], (theirs, twins)


@pytest.mark.parametrize("byteorder", ["<", ">"], ids=["II", "MM"])
@pytest.mark.parametrize("tiled", [False, True], ids=["strips", "tiles"])
def test_the_base_files_read_alike(tiled, byteorder, write):
    """The base files store every tag in the format's type: dng and _dng
    give the same 45 keys, so the table's rows differ from them by types
    alone."""
    data = build(base(tiled), byteorder)
    assert not tifftypes.off_format_entries(data)
    path = write(data)
    ours, theirs = dng.load(path), _dng.load_dng(path)
    assert real.differences({k: ours[k] for k in theirs}, theirs, "base") == []


# (photometric, SamplesPerPixel or None for no entry, dng's refusal or None)
SAMPLES = [
    (32803, None, None),
    (32803, 1, None),
    (32803, 2, "CFA image must have SamplesPerPixel 1, not 2"),
    (32803, 15, "CFA image must have SamplesPerPixel 1, not 15"),
    (32803, 0, "CFA image must have SamplesPerPixel 1, not 0"),
    (34892, None, None),
    (34892, 1, None),
    (34892, 3, None),
    (34892, 4, None),
    (34892, 5, "LinearRaw image must have SamplesPerPixel 1 to 4, not 5"),
    (34892, 0, "LinearRaw image must have SamplesPerPixel 1 to 4, not 0"),
]


@pytest.mark.parametrize("photometric, samples, refusal", SAMPLES)
def test_samples_per_pixel_of_the_raw_image(photometric, samples, refusal, write):
    """An image of the stated count of samples where it has data for one
    (CFA) or as many as it says (LinearRaw, up to 5); the count is the
    entry's."""
    stored = 1 if photometric == 32803 or not samples else samples
    image = RAW[:, :, None].repeat(stored, axis=2) if stored > 1 else RAW
    path = write(dng_ifds(image, photometric=photometric, raw_tags={"SamplesPerPixel": samples}))
    if refusal is None:
        ours = dng.load(path)
        assert ours["raw"].shape == (8, 12) + ((samples,) if samples and samples > 1 else ())
        np.testing.assert_array_equal(ours["raw"].reshape(8, 12, -1)[..., 0], RAW)
    else:
        with pytest.raises(dng.FormatError) as caught:
            dng.load(path)
        assert unnamed(caught.value) == refusal
    # _dng has no such rule: it reads the count as stored.
    assert _dng.load_dng(path)["samples_per_pixel"] == (samples or 0)
