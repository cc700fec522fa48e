"""``dng.Ifd``: one directory of a DNG file with its tags by number and by
published name, each value decoded by the type the entry declares.

Values by field type:

- BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG, IFD: ``int``;
- RATIONAL, SRATIONAL: ``dng.Rational`` (numerator, denominator), exact,
  ``float()`` of it the quotient (0.0 for a zero denominator);
- FLOAT, DOUBLE: ``float``;
- ASCII: ``str``, the text up to the first NUL (UTF-8, or Latin-1 where it
  is not valid UTF-8);
- UNDEFINED: ``bytes``.

A numeric entry of one value is that value, any other count a tuple (empty
for none). An entry of a type code TIFF does not define has the value None.
Values of more than 256 bytes (opcode lists, profiles, maker notes, XMP,
long offset lists) are read only when asked for: ``ifd[tag]`` reads them,
``ifd.entries`` holds a ``dng.LazyValue`` for them.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any, NamedTuple, Union

from . import _core
from ._tags import NAMES_BY_KIND, NUMBERS_BY_KIND, TAG_NAMES, TYPE_NAMES, TYPE_SIZES

# The messages of the exceptions raised here.
NO_TAG = "no tag {!r} in {}"
NO_DIRECTORY = "no directory named {!r}; the file has {}"

ASCII, UNDEFINED, RATIONAL, SRATIONAL = 2, 7, 5, 10


class Rational(NamedTuple):
    """A RATIONAL or SRATIONAL value, exactly as stored."""

    numerator: int
    denominator: int

    def __float__(self) -> float:
        return self.numerator / self.denominator if self.denominator else 0.0

    def __repr__(self) -> str:
        return f"Rational({self.numerator}, {self.denominator})"


def _text(data: bytes) -> str:
    head = data.split(b"\0", 1)[0]
    try:
        return head.decode("utf-8")
    except UnicodeDecodeError:
        return head.decode("latin-1")


def _shaped(type_code: int, count: int, raw: Any) -> Any:
    """The value of an entry from what the core decoded (a tuple of
    numbers or pairs, or bytes)."""
    if type_code not in TYPE_SIZES:
        return None
    if type_code == ASCII:
        return _text(raw)
    if type_code == UNDEFINED:
        return bytes(raw)
    if type_code in (RATIONAL, SRATIONAL):
        raw = tuple(Rational(n, d) for n, d in raw)
    return raw[0] if count == 1 and len(raw) == 1 else tuple(raw)


class LazyValue:
    """A value left in the file until it is asked for: ``read()`` decodes it
    by its type, ``read_bytes()`` gives its bytes as stored. The file must
    still be open."""

    __slots__ = ("_core", "_directory", "_entry", "type", "count", "size", "offset")

    def __init__(self, core: _core.DngFileCore, directory: int, entry: int, type_code: int,
                 count: int, offset: int) -> None:
        self._core = core
        self._directory = directory
        self._entry = entry
        self.type = type_code
        self.count = count
        self.size = count * TYPE_SIZES.get(type_code, 0)
        self.offset = offset

    def read(self) -> Any:
        return _shaped(self.type, self.count,
                       self._core.read_value(self._directory, self._entry, False))

    def read_bytes(self) -> bytes:
        data: bytes = self._core.read_value(self._directory, self._entry, True)
        return data

    def __repr__(self) -> str:
        return f"<dng.LazyValue {TYPE_NAMES.get(self.type, self.type)} x {self.count}, " \
               f"{self.size} bytes at {self.offset}>"


@dataclass(frozen=True, slots=True)
class Entry:
    """One directory entry: tag number, published name (None when the number
    has none), field type code, count, and the value (a ``LazyValue`` for a
    big one)."""

    tag: int
    name: str | None
    type: int
    count: int
    value: Any

    @property
    def type_name(self) -> str:
        """TIFF's name of the type, or "type N" for an unknown code."""
        return TYPE_NAMES.get(self.type, f"type {self.type}")

    def read(self) -> Any:
        """The value, read now if it was left in the file."""
        return self.value.read() if isinstance(self.value, LazyValue) else self.value


Key = Union[int, str]


class Ifd(Mapping[Key, Any]):
    """One directory, immutable: ``name`` ("IFD0", "SubIFD 0", "SubIFD 0.1",
    "Exif", "GPS", "Interoperability", "IFD1", "SubIFD 0 Exif", ...),
    ``kind`` ("image", "exif", "gps" or "interoperability"), ``offset``,
    ``next_offset`` and ``entries`` in file order. As a mapping it is keyed
    by tag number (its keys) and also takes tag names; a tag that occurs
    twice is its first entry."""

    __slots__ = ("name", "kind", "offset", "next_offset", "entries", "_by_tag")

    def __init__(self, name: str, kind: str, offset: int, next_offset: int,
                 entries: tuple[Entry, ...]) -> None:
        self.name = name
        self.kind = kind
        self.offset = offset
        self.next_offset = next_offset
        self.entries = entries
        by_tag: dict[int, Entry] = {}
        for entry in entries:
            by_tag.setdefault(entry.tag, entry)
        self._by_tag = by_tag

    def _number(self, key: Key) -> int:
        if isinstance(key, str):
            number = NUMBERS_BY_KIND[self.kind].get(key)
            if number is None:
                raise KeyError(NO_TAG.format(key, self.name))
            return number
        return int(key)

    def entry(self, key: Key) -> Entry:
        """The entry of a tag number or name (the first, if repeated)."""
        try:
            return self._by_tag[self._number(key)]
        except KeyError:
            raise KeyError(NO_TAG.format(key, self.name)) from None

    def __getitem__(self, key: Key) -> Any:
        return self.entry(key).read()

    def __contains__(self, key: object) -> bool:
        if not isinstance(key, (int, str)):
            return False
        try:
            return self._number(key) in self._by_tag
        except KeyError:
            return False

    def __iter__(self) -> Iterator[int]:
        return iter(self._by_tag)

    def __len__(self) -> int:
        return len(self._by_tag)

    def __setattr__(self, name: str, value: Any) -> None:
        if hasattr(self, "_by_tag"):
            raise AttributeError("dng.Ifd is immutable")
        object.__setattr__(self, name, value)

    def __repr__(self) -> str:
        return f"<dng.Ifd {self.name} at {self.offset}, {len(self.entries)} entries>"


def tag_name(kind: str, tag: int) -> str | None:
    """The published name of a tag number in a directory of that kind."""
    return NAMES_BY_KIND.get(kind, TAG_NAMES).get(tag)


def read_ifds(core: _core.DngFileCore) -> tuple[Ifd, ...]:
    """Every directory of an open file, in the core's order."""
    result = []
    for d, (name, kind, offset, next_offset, raw_entries) in enumerate(core.directories()):
        names = NAMES_BY_KIND[kind]
        entries = []
        for k, (tag, type_code, count, position, raw) in enumerate(raw_entries):
            if type_code not in TYPE_SIZES:
                value: Any = None
            elif raw is None:
                value = LazyValue(core, d, k, type_code, count, position)
            else:
                value = _shaped(type_code, count, raw)
            entries.append(Entry(tag, names.get(tag), type_code, count, value))
        result.append(Ifd(name, kind, offset, next_offset, tuple(entries)))
    return tuple(result)


@dataclass(frozen=True, slots=True)
class Preview:
    """A preview image (NewSubfileType bit 0): where it is, its size and
    coding. ``DngFile.preview(index)`` decodes it."""

    index: int
    ifd: str
    width: int
    height: int
    compression: int
    photometric: int
    samples_per_pixel: int
    bits_per_sample: int
    tiled: bool
    data_bytes: int
    xmp: str | None = field(default=None, repr=False)


@dataclass(frozen=True, slots=True)
class Mask:
    """A semantic mask (NewSubfileType 0x10004): a one-channel matte such as
    Apple ProRAW's sky matte, its name, where it sits and how it is coded.
    ``DngFile.mask(index)`` decodes it.

    ``name`` is its SemanticName (e.g. "urn:com:apple:photo:2020:aux:
    semanticskymatte"), ``instance_id`` its SemanticInstanceID, each None
    when absent. ``sub_area`` is MaskSubArea, (top, left, width, height):
    the mask covers the rows from ``top`` and the columns from ``left`` of a
    whole image of width x height; None when the mask covers the whole image
    (the tag absent, or not holding the mask inside, which readers take as
    absent). ``xmp`` is the directory's XMP packet as text, or None."""

    index: int
    ifd: str
    name: str | None
    instance_id: str | None
    sub_area: tuple[int, int, int, int] | None
    width: int
    height: int
    compression: int
    photometric: int
    bits_per_sample: int
    tiled: bool
    data_bytes: int
    xmp: str | None = field(default=None, repr=False)
