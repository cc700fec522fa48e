"""The field types of the tags the parser reads, and the entries of a file
stored as other types.

FORMAT_TYPES gives, for each tag that the walk and the metadata extraction
read, the field types the DNG and TIFF formats give it. For these types the
exact rules (each tag read with a reader of fixed width) and the wide rules
(each value read as the type its entry declares) read the same values; for
any other type they may part: dng reads the value by its type, passes over
an entry whose type code TIFF does not define, or refuses a type that cannot
hold the tag, where _dng reads the bytes at its own width.

directories(data) gives the entries of IFD0, its SubIFDs and its Exif IFD;
off_format_entries(data) lists those stored as another type than
FORMAT_TYPES gives, or as a type code TIFF does not define (any tag). Both
read what they can of a damaged file and stop where a directory runs past
the end. fixed_width(data, entry, reader) gives what one of _dng's readers
of fixed width takes from an entry, whatever its type.
"""

from __future__ import annotations

import struct

from dngbuild import (ASCII, BYTE, DOUBLE, IFD, LONG, RATIONAL, SBYTE, SHORT, SRATIONAL,
                      UNDEFINED, Tag)

_TEXT = {ASCII, BYTE, SBYTE, UNDEFINED}
_UNSIGNED = {SHORT, LONG}
_OFFSETS = {LONG, IFD}

FORMAT_TYPES: dict[int, set[int]] = {
    # the walk
    Tag.NewSubfileType: {LONG},
    Tag.PhotometricInterpretation: {SHORT},
    Tag.SubIFDs: _OFFSETS,
    # IFD0 and the Exif IFD
    Tag.ColorMatrix1: {SRATIONAL, RATIONAL},
    Tag.ColorMatrix2: {SRATIONAL, RATIONAL},
    Tag.ForwardMatrix1: {SRATIONAL, RATIONAL},
    Tag.ForwardMatrix2: {SRATIONAL, RATIONAL},
    Tag.ExifIFD: _OFFSETS,
    Tag.Make: _TEXT,
    Tag.Model: _TEXT,
    Tag.UniqueCameraModel: _TEXT,
    Tag.CameraSerialNumber: _TEXT,
    Tag.AsShotNeutral: {SHORT, RATIONAL},
    Tag.BaselineExposure: {SRATIONAL, RATIONAL},
    Tag.CalibrationIlluminant1: {SHORT},
    Tag.CalibrationIlluminant2: {SHORT},
    Tag.NoiseProfile: {DOUBLE},
    Tag.DNGVersion: {BYTE, UNDEFINED},
    Tag.ExposureTime: {RATIONAL},
    Tag.FNumber: {RATIONAL},
    Tag.ISOSpeedRatings: {SHORT},
    Tag.FocalLength: {RATIONAL},
    # the raw image
    Tag.ImageWidth: _UNSIGNED,
    Tag.ImageLength: _UNSIGNED,
    Tag.BitsPerSample: {SHORT},
    Tag.SamplesPerPixel: {SHORT},
    Tag.Compression: {SHORT},
    Tag.TileWidth: _UNSIGNED,
    Tag.TileLength: _UNSIGNED,
    Tag.CFARepeatPatternDim: {SHORT},
    Tag.CFAPattern: {BYTE, UNDEFINED},
    Tag.CFALayout: {SHORT},
    Tag.BlackLevelRepeatDim: {SHORT},
    Tag.BlackLevel: {SHORT, LONG, RATIONAL},
    Tag.WhiteLevel: _UNSIGNED,
    Tag.LinearizationTable: {SHORT},
    Tag.ActiveArea: _UNSIGNED,
    Tag.DefaultCropOrigin: {SHORT, LONG, RATIONAL},
    Tag.DefaultCropSize: {SHORT, LONG, RATIONAL},
    Tag.OpcodeList1: _TEXT,
    Tag.OpcodeList2: _TEXT,
    Tag.OpcodeList3: _TEXT,
}

_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}


def _entries(data: bytes, bo: str, offset: int) -> list[tuple[int, int, int, int]]:
    """(tag, type, count, position) of each entry of the directory at
    offset, as far as the file holds it."""
    if offset + 2 > len(data):
        return []
    n = struct.unpack_from(bo + "H", data, offset)[0]
    out = []
    for k in range(n):
        p = offset + 2 + 12 * k
        if p + 12 > len(data):
            break
        tag, type_, count = struct.unpack_from(bo + "HHI", data, p)
        out.append((tag, type_, count, p))
    return out


def _offsets(data: bytes, bo: str, entry: tuple[int, int, int, int]) -> list[int]:
    """The 32-bit offsets of a LONG or IFD pointer entry."""
    _, type_, count, p = entry
    if type_ not in _OFFSETS:
        return []
    at = p + 8 if count <= 1 else struct.unpack_from(bo + "I", data, p + 8)[0]
    count = min(count, max(0, (len(data) - at) // 4))
    return list(struct.unpack_from(bo + "I" * count, data, at)) if count else []


def _order(data: bytes) -> str:
    return "<" if data[:2] == b"II" else ">"


def directories(data: bytes) -> dict[str, list[tuple[int, int, int, int]]]:
    """{"IFD0" | "SubIFD <i>" | "Exif": [(tag, type, count, position), ...]}."""
    if len(data) < 8 or data[:2] not in (b"II", b"MM"):
        return {}
    bo = _order(data)
    ifd0 = _entries(data, bo, struct.unpack_from(bo + "I", data, 4)[0])
    found = {"IFD0": ifd0}
    for entry in ifd0:
        if entry[0] == Tag.SubIFDs:
            for i, o in enumerate(_offsets(data, bo, entry)):
                found[f"SubIFD {i}"] = _entries(data, bo, o)
        elif entry[0] == Tag.ExifIFD:
            found.update({"Exif": _entries(data, bo, o) for o in _offsets(data, bo, entry)[:1]})
    return found


def off_format_entries(data: bytes) -> list[tuple[int, int]]:
    """(tag, type) of each entry stored as a type its tag does not take in
    the format, or as a type code TIFF does not define."""
    return [(tag, type_) for entries in directories(data).values() for tag, type_, _, _ in entries
            if type_ not in _SIZES or type_ not in FORMAT_TYPES.get(tag, {type_})]


# Elements of each fixed-width reader: struct format, and how many per value.
_READERS = {"u16": ("H", 1), "u32": ("I", 1), "u16s": ("H", None), "u32s": ("I", None),
            "rationals": ("II", None), "srationals": ("ii", None), "doubles": ("d", None)}


def fixed_width(data: bytes, entry: tuple[int, int, int, int], reader: str):
    """What _dng's reader takes from an entry: its elements at the reader's
    own width from where the value lies (in the entry when count x the
    declared type's size is at most 4 bytes, else at the value offset).
    "u16"/"u32": the first value; "u16s"/"u32s"/"doubles": a list of count
    values; "rationals"/"srationals": a list of count (numerator,
    denominator) pairs; "bytes": count bytes."""
    bo = _order(data)
    _, type_, count, position = entry
    at = position + 8
    if count * _SIZES.get(type_, 0) > 4:
        at = struct.unpack_from(bo + "I", data, position + 8)[0]
    if reader == "bytes":
        return data[at:at + count]
    fmt, n = _READERS[reader]
    flat = struct.unpack_from(bo + fmt * (n or count), data, at)
    if n == 1:
        return flat[0]
    if len(fmt) == 2:
        return list(zip(flat[0::2], flat[1::2]))
    return list(flat)
