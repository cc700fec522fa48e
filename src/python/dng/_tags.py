"""The published names of TIFF tags: TIFF 6.0 and its technical notes,
TIFF/EP, Exif 2.3 (with the GPS and Interoperability directories, which
number their tags apart), and DNG up to 1.7, from the core's one tag table.
``dng.Ifd`` names its entries from these; a number not listed has no name."""

from __future__ import annotations

from . import _core

# Image directories (IFD0, its chain, SubIFDs) and the Exif directory share
# one numbering; the GPS directory (Exif 2.3, section 4.6.6) and the
# Interoperability directory (section 4.6.7) number their tags apart. The
# names are the core's tag table, the one the parser's messages use.
TAG_NAMES: dict[int, str] = _core.tag_names("image")
GPS_TAG_NAMES: dict[int, str] = _core.tag_names("gps")
INTEROPERABILITY_TAG_NAMES: dict[int, str] = _core.tag_names("interoperability")

#: The names of a directory kind's tags.
NAMES_BY_KIND: dict[str, dict[int, str]] = {
    "image": TAG_NAMES,
    "exif": TAG_NAMES,
    "gps": GPS_TAG_NAMES,
    "interoperability": INTEROPERABILITY_TAG_NAMES,
}

#: A name's tag number, by directory kind. Names that TIFF/EP and Exif give
#: two numbers (CFAPattern, FocalPlaneXResolution, ...) map to the number of
#: the directory they belong in: TIFF/EP's in image directories, Exif's in
#: the Exif directory.
_EXIF_NUMBERS = {n for n in TAG_NAMES if 34850 <= n < 50000}
NUMBERS_BY_KIND: dict[str, dict[str, int]] = {
    "image": {},
    "exif": {},
    "gps": {name: n for n, name in GPS_TAG_NAMES.items()},
    "interoperability": {name: n for n, name in INTEROPERABILITY_TAG_NAMES.items()},
}
for _number, _name in TAG_NAMES.items():
    # The first number a name has wins in image directories; in Exif, the
    # number of the Exif range.
    NUMBERS_BY_KIND["image"].setdefault(_name, _number)
    if _number in _EXIF_NUMBERS or _name not in NUMBERS_BY_KIND["exif"]:
        NUMBERS_BY_KIND["exif"][_name] = _number

#: TIFF's names of its field types.
TYPE_NAMES: dict[int, str] = {
    1: "BYTE", 2: "ASCII", 3: "SHORT", 4: "LONG", 5: "RATIONAL", 6: "SBYTE",
    7: "UNDEFINED", 8: "SSHORT", 9: "SLONG", 10: "SRATIONAL", 11: "FLOAT",
    12: "DOUBLE", 13: "IFD",
}

#: Bytes of one value of each field type.
TYPE_SIZES: dict[int, int] = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8,
                              11: 4, 12: 8, 13: 4}
