"""Build TIFF/DNG files in memory for tests.

A file is described as a tree of directories and built to bytes:

    ifd0 = Ifd([Entry("Make", ASCII, "Corvel"), Entry(0xC612, BYTE, [1, 4, 0, 0])],
               sub_ifds=[Ifd([...]), Ifd([...])], exif=Ifd([...]), gps=Ifd([...]),
               next=Ifd([...]))
    data = build(ifd0, byteorder=">")

Entries are written in the order given (duplicates allowed) unless the Ifd
has sort=True. Any tag number, any field type code (also invalid ones such
as 0 or 99), any count and any raw value/offset word can be written, so
hostile variants are one argument away. Values of up to 4 bytes sit
left-justified in the entry; longer ones go out of line at a word boundary.

Pixel data is attached through entries whose value is Chunks(...): the
pieces are written after all directories and their offsets become the
entry's values (see strips() and tiles()).

make_dng(raw, ...) builds a complete DNG for the common case; dng_ifds(...)
returns the same tree for editing before build().
"""

from __future__ import annotations

import numbers
import struct
from dataclasses import dataclass, field
from enum import IntEnum
from fractions import Fraction

import numpy as np

try:
    from . import ljpeg_encode
except ImportError:
    import ljpeg_encode

# TIFF field type codes
BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED = 1, 2, 3, 4, 5, 6, 7
SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD = 8, 9, 10, 11, 12, 13

# struct format of one value of each known type
_FORMAT = {
    BYTE: "B", ASCII: "B", SHORT: "H", LONG: "I", RATIONAL: "II", SBYTE: "b",
    UNDEFINED: "B", SSHORT: "h", SLONG: "i", SRATIONAL: "ii", FLOAT: "f",
    DOUBLE: "d", IFD: "I",
}


class Tag(IntEnum):
    """TIFF, Exif and DNG tags by their published names."""

    NewSubfileType = 254
    ImageWidth = 256
    ImageLength = 257
    BitsPerSample = 258
    Compression = 259
    PhotometricInterpretation = 262
    ImageDescription = 270
    Make = 271
    Model = 272
    StripOffsets = 273
    Orientation = 274
    SamplesPerPixel = 277
    RowsPerStrip = 278
    StripByteCounts = 279
    XResolution = 282
    YResolution = 283
    PlanarConfiguration = 284
    ResolutionUnit = 296
    Software = 305
    DateTime = 306
    Predictor = 317
    TileWidth = 322
    TileLength = 323
    TileOffsets = 324
    TileByteCounts = 325
    XMP = 700
    SubIFDs = 330
    SampleFormat = 339
    JPEGTables = 347
    CFARepeatPatternDim = 33421
    CFAPattern = 33422
    Copyright = 33432
    ExposureTime = 33434
    FNumber = 33437
    ExifIFD = 34665
    ExposureProgram = 34850
    GPSInfo = 34853
    ISOSpeedRatings = 34855
    ExifVersion = 36864
    DateTimeOriginal = 36867
    OffsetTimeOriginal = 36881
    FocalLength = 37386
    SubSecTimeOriginal = 37521
    LensMake = 42035
    LensModel = 42036
    DNGVersion = 50706
    DNGBackwardVersion = 50707
    UniqueCameraModel = 50708
    LocalizedCameraModel = 50709
    CFAPlaneColor = 50710
    CFALayout = 50711
    LinearizationTable = 50712
    BlackLevelRepeatDim = 50713
    BlackLevel = 50714
    BlackLevelDeltaH = 50715
    BlackLevelDeltaV = 50716
    WhiteLevel = 50717
    DefaultScale = 50718
    DefaultCropOrigin = 50719
    DefaultCropSize = 50720
    ColorMatrix1 = 50721
    ColorMatrix2 = 50722
    CameraCalibration1 = 50723
    CameraCalibration2 = 50724
    ReductionMatrix1 = 50725
    ReductionMatrix2 = 50726
    AnalogBalance = 50727
    AsShotNeutral = 50728
    AsShotWhiteXY = 50729
    BaselineExposure = 50730
    BaselineNoise = 50731
    BaselineSharpness = 50732
    BayerGreenSplit = 50733
    LinearResponseLimit = 50734
    CameraSerialNumber = 50735
    LensInfo = 50736
    ChromaBlurRadius = 50737
    AntiAliasStrength = 50738
    ShadowScale = 50739
    DNGPrivateData = 50740
    MakerNoteSafety = 50741
    CalibrationIlluminant1 = 50778
    CalibrationIlluminant2 = 50779
    BestQualityScale = 50780
    RawDataUniqueID = 50781
    OriginalRawFileName = 50827
    ActiveArea = 50829
    MaskedAreas = 50830
    AsShotProfileName = 50934
    ProfileName = 50936
    ForwardMatrix1 = 50964
    ForwardMatrix2 = 50965
    RowInterleaveFactor = 50975
    OpcodeList1 = 51008
    OpcodeList2 = 51009
    OpcodeList3 = 51022
    NoiseProfile = 51041
    NewRawImageDigest = 51111
    SemanticName = 52526
    SemanticInstanceID = 52528
    MaskSubArea = 52536
    CalibrationIlluminant3 = 52529
    ColorMatrix3 = 52531
    ColumnInterleaveFactor = 52547


class GpsTag(IntEnum):
    """Tags of the GPS IFD, numbered apart from the others."""

    GPSVersionID = 0
    GPSLatitudeRef = 1
    GPSLatitude = 2
    GPSLongitudeRef = 3
    GPSLongitude = 4
    GPSAltitudeRef = 5
    GPSAltitude = 6
    GPSTimeStamp = 7
    GPSDateStamp = 29


def tag_number(tag: int | str) -> int:
    return Tag[tag].value if isinstance(tag, str) else int(tag)


@dataclass
class Chunks:
    """Data pieces (bytes, or arrays written in the file's byte order) placed
    after the directories; the owning entry's values become their offsets."""

    pieces: list

    def byte_counts(self) -> list[int]:
        return [p.nbytes if isinstance(p, np.ndarray) else len(p) for p in self.pieces]


@dataclass
class Entry:
    """One directory entry.

    value: int/float or a sequence of them; (num, den) for one rational, or
    a list of (num, den) pairs / numbers for several; str (ASCII, NUL added)
    or bytes (written as is, for any type); Chunks for data offsets; None
    for no values (count 0), except for SubIFDs/ExifIFD, whose offsets the
    builder then fills in.
    count: written instead of the derived count (may lie about the data).
    word: raw 4-byte value/offset field (int in the file's byte order, or
    4 bytes); the value itself is then not written anywhere."""

    tag: int | str
    type: int
    value: object = None
    count: int | None = None
    word: int | bytes | None = None

    def __post_init__(self):
        self.tag = tag_number(self.tag)


def type_size(type_code: int) -> int:
    fmt = _FORMAT.get(type_code)
    return struct.calcsize("<" + fmt) if fmt else 0


def _rational(v, signed: bool) -> tuple[int, int]:
    if isinstance(v, tuple):  # (numerator, denominator)
        return int(v[0]), int(v[1])
    f = Fraction(v).limit_denominator(2**31 - 1 if signed else 2**32 - 1)
    return f.numerator, f.denominator


def encode_value(type_code: int, value, byteorder: str) -> tuple[bytes, int]:
    """(bytes, number of values) of an entry value."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        return data, len(data) // (type_size(type_code) or 1)
    if isinstance(value, str):
        data = value.encode("utf-8")
        if not data.endswith(b"\0"):
            data += b"\0"
        return data, len(data)
    fmt = _FORMAT.get(type_code)
    if fmt is None:
        raise TypeError(f"type {type_code} has no value encoding; give bytes")
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if type_code in (RATIONAL, SRATIONAL):
        if isinstance(value, tuple) and len(value) == 2 and all(isinstance(v, numbers.Integral) for v in value):
            value = [value]
        elif not isinstance(value, (list, tuple)):
            value = [value]
        flat = [n for v in value for n in _rational(v, type_code == SRATIONAL)]
        return struct.pack(byteorder + fmt * len(value), *flat), len(value)
    if not isinstance(value, (list, tuple)):
        value = [value]
    return struct.pack(byteorder + fmt * len(value), *value), len(value)


@dataclass
class Ifd:
    """One directory with the directories hanging off it.

    sub_ifds are listed by a SubIFDs (330) entry of type sub_ifd_type (LONG
    or IFD), exif by an ExifIFD (34665) entry, gps by a GPSInfo (34853)
    entry; each is added at the end unless the list already holds one with
    value None (filled in place).
    next_offset forces the next-IFD word (else the offset of `next`, or 0)."""

    entries: list[Entry] = field(default_factory=list)
    sub_ifds: list[Ifd] = field(default_factory=list)
    exif: Ifd | None = None
    gps: Ifd | None = None
    next: Ifd | None = None
    sub_ifd_type: int = LONG
    sort: bool = False
    next_offset: int | None = None

    def find(self, tag) -> Entry | None:
        tag = tag_number(tag)
        return next((e for e in self.entries if e.tag == tag), None)

    def set(self, tag, value, type_code: int | None = None) -> Ifd:
        """Replace the value (and type, if given) of the first entry with tag,
        or append a new entry (type then required). Entry values replace the
        entry whole; None drops every entry with the tag."""
        tag = tag_number(tag)
        if value is None:
            return self.drop(tag)
        old = self.find(tag)
        if isinstance(value, Entry):
            new = value
        elif old is not None:
            new = Entry(tag, old.type if type_code is None else type_code, value)
        elif type_code is not None:
            new = Entry(tag, type_code, value)
        else:
            raise KeyError(f"tag {tag} not present; give a type or an Entry")
        if old is None:
            self.entries.append(new)
        else:
            self.entries[self.entries.index(old)] = new
        return self

    def drop(self, *tags) -> Ifd:
        numbers = {tag_number(t) for t in tags}
        self.entries = [e for e in self.entries if e.tag not in numbers]
        return self

    def update(self, changes: dict | None) -> Ifd:
        """set() for every {tag: value | Entry | None} item."""
        for tag, value in (changes or {}).items():
            self.set(tag, value)
        return self


def _filled_later(e: Entry, ifd: Ifd) -> bool:
    # A GPSInfo entry without a value is filled in only when there is a GPS
    # directory; without one it stays an entry with no values.
    pointers = (Tag.SubIFDs, Tag.ExifIFD) + ((Tag.GPSInfo,) if ifd.gps is not None else ())
    return isinstance(e.value, Chunks) or (e.value is None and e.tag in pointers)


class _Writer:
    def __init__(self, byteorder: str):
        if byteorder not in "<>" or len(byteorder) != 1:
            raise ValueError("byteorder must be '<' or '>'")
        self.bo = byteorder
        self.buf = bytearray()
        self.chunk_jobs: list[tuple[Entry, int]] = []

    def pack(self, fmt: str, *values) -> bytes:
        return struct.pack(self.bo + fmt, *values)

    def align(self):
        if len(self.buf) % 2:
            self.buf.append(0)

    def patch(self, at: int, type_code: int, values: list[int]):
        """Fill in offsets, one per value slot of the entry's type."""
        fmt = {1: "B", 2: "H", 8: "Q"}.get(type_size(type_code), "I")
        data = self.pack(fmt * len(values), *values)
        self.buf[at:at + len(data)] = data

    def write_ifd(self, ifd: Ifd) -> int:
        entries = list(ifd.entries)
        for tag, wanted in ((Tag.SubIFDs, ifd.sub_ifds), (Tag.ExifIFD, ifd.exif),
                            (Tag.GPSInfo, ifd.gps)):
            if wanted and not any(e.tag == tag and e.value is None for e in entries):
                type_code = ifd.sub_ifd_type if tag == Tag.SubIFDs else LONG
                entries.append(Entry(tag, type_code, None))
        if ifd.sort:
            entries.sort(key=lambda e: e.tag)

        self.align()
        start = len(self.buf)
        self.buf += self.pack("H", len(entries)) + bytes(12 * len(entries) + 4)
        deferred = []
        for k, e in enumerate(entries):
            p = start + 2 + 12 * k
            later = _filled_later(e, ifd)
            if later:  # reserve room for offsets known after layout
                n = len(e.value.pieces) if isinstance(e.value, Chunks) else (
                    len(ifd.sub_ifds) if e.tag == Tag.SubIFDs else 1)
                data = bytes(n * (type_size(e.type) or 4))
            elif e.value is None:
                data, n = b"", 0
            else:
                data, n = encode_value(e.type, e.value, self.bo)
            count = n if e.count is None else e.count
            self.buf[p:p + 8] = self.pack("HHI", e.tag, e.type, count)
            if e.word is not None:
                word = e.word if isinstance(e.word, bytes) else self.pack("I", e.word)
                self.buf[p + 8:p + 12] = word
                continue
            if len(data) <= 4:
                self.buf[p + 8:p + 8 + len(data)] = data
                loc = p + 8
            else:
                self.align()
                loc = len(self.buf)
                self.buf += data
                self.buf[p + 8:p + 12] = self.pack("I", loc)
            if later:
                deferred.append((e, loc))

        sub_offsets = [self.write_ifd(s) for s in ifd.sub_ifds]
        exif_offset = self.write_ifd(ifd.exif) if ifd.exif is not None else 0
        gps_offset = self.write_ifd(ifd.gps) if ifd.gps is not None else 0
        for e, loc in deferred:
            if isinstance(e.value, Chunks):
                self.chunk_jobs.append((e, loc))
            elif e.tag == Tag.SubIFDs:
                self.patch(loc, e.type, sub_offsets)
            elif e.tag == Tag.ExifIFD:
                self.patch(loc, e.type, [exif_offset])
            elif e.tag == Tag.GPSInfo:
                self.patch(loc, e.type, [gps_offset])
        next_word = start + 2 + 12 * len(entries)
        if ifd.next is not None:
            self.buf[next_word:next_word + 4] = self.pack("I", self.write_ifd(ifd.next))
        if ifd.next_offset is not None:
            self.buf[next_word:next_word + 4] = self.pack("I", ifd.next_offset)
        return start

    def write_chunks(self):
        for e, loc in self.chunk_jobs:
            offsets = []
            for piece in e.value.pieces:
                self.align()
                offsets.append(len(self.buf))
                if isinstance(piece, np.ndarray):
                    piece = piece.astype(piece.dtype.newbyteorder(self.bo), copy=False).tobytes()
                self.buf += piece
            self.patch(loc, e.type, offsets)


def build(ifd0: Ifd, byteorder: str = "<", *, magic: int = 42) -> bytes:
    """The file: 8-byte header, then IFD0 with its values, its SubIFDs, Exif
    IFD and next-IFD chain (depth first), then all Chunks data."""
    w = _Writer(byteorder)
    w.buf += (b"II" if byteorder == "<" else b"MM") + w.pack("HI", magic, 8)
    w.write_ifd(ifd0)
    w.write_chunks()
    return bytes(w.buf)


# ----------------------------------------------------------------------------
# Pixel data


def pack_samples(piece: np.ndarray, bits: int):
    """The samples of a strip or tile (rows, cols) or (rows, cols, S) as an
    uncompressed TIFF stores them at `bits` (8 to 16) bits a sample: each
    row's samples (a pixel's samples adjacent) as one bit string, most
    significant bit first, the row padded with zero bits to a whole byte.
    Samples of fewer than 16 bits are packed the same in either byte order;
    16-bit samples are words in the file's byte order, so they come back as
    a uint16 array, which build() writes in that order."""
    rows = np.asarray(piece).reshape(piece.shape[0], -1)
    if not 8 <= bits <= 16:
        raise ValueError("bits must be 8 to 16")
    if int(rows.max(initial=0)) >> bits:
        raise ValueError(f"a sample does not fit in {bits} bits")
    if bits == 16:
        return np.ascontiguousarray(rows, dtype=np.uint16)
    # Every sample as its 16 bits, most significant first; keep the low `bits`.
    as_bits = np.unpackbits(rows.astype(">u2").view(np.uint8).reshape(*rows.shape, 2), axis=2)
    row_bits = as_bits[:, :, 16 - bits:].reshape(rows.shape[0], -1)
    return np.packbits(row_bits, axis=1).tobytes()  # pads every row to a byte


def _encoded_chunks(parts, compression: int, precision: int, layout: str,
                    ljpeg_options: dict, packed: bool = False) -> Chunks:
    """The pieces of strips or tiles: lossless JPEG streams for compression 7,
    samples packed at `precision` bits when packed, else the samples as
    they are (16-bit words)."""
    if compression == 7:
        return Chunks([
            ljpeg_encode.encode_ljpeg(ljpeg_encode.to_frame(p, layout), precision, **ljpeg_options)
            for p in parts
        ])
    if packed:
        return Chunks([pack_samples(p, precision) for p in parts])
    return Chunks([np.ascontiguousarray(p) for p in parts])


def strips(
    image: np.ndarray,
    rows_per_strip: int | None = None,
    *,
    compression: int = 1,
    precision: int = 16,
    layout: str = "nf1",
    offset_type: int = LONG,
    count_type: int = LONG,
    rows_per_strip_type: int = LONG,
    packed: bool = False,
    **ljpeg_options,
) -> list[Entry]:
    """RowsPerStrip, StripOffsets and StripByteCounts for image (H, W) or
    (H, W, S): rows split into strips of rows_per_strip (default: one strip;
    the last strip holds the rows that are left). Compression 1 writes the
    samples in the file's byte order (packed: at `precision` bits, see
    pack_samples); 7 encodes every strip as a lossless JPEG stream
    (precision, layout, options as in ljpeg_encode.encode_ljpeg)."""
    h = image.shape[0]
    rps = h if rows_per_strip is None else rows_per_strip
    rows = [image[r:r + rps] for r in range(0, h, rps)]
    chunks = _encoded_chunks(rows, compression, precision, layout, ljpeg_options, packed)
    return [
        Entry(Tag.RowsPerStrip, rows_per_strip_type, rps),
        Entry(Tag.StripOffsets, offset_type, chunks),
        Entry(Tag.StripByteCounts, count_type, chunks.byte_counts()),
    ]


def tiles(
    image: np.ndarray,
    tile_width: int,
    tile_length: int,
    *,
    compression: int = 7,
    precision: int = 16,
    layout: str = "nf1",
    pad: str = "replicate",
    offset_type: int = LONG,
    count_type: int = LONG,
    size_type: int = LONG,
    packed: bool = False,
    **ljpeg_options,
) -> list[Entry]:
    """TileWidth, TileLength, TileOffsets and TileByteCounts. Edge tiles are
    padded to full size ('replicate' or 'zero'). Compression 7 encodes each
    tile as a lossless JPEG stream in the given layout; 1 writes raw samples
    (packed: at `precision` bits, see pack_samples)."""
    parts = ljpeg_encode.split_tiles(image, tile_width, tile_length, pad)
    chunks = _encoded_chunks(parts, compression, precision, layout, ljpeg_options, packed)
    return tile_entries(chunks, tile_width, tile_length, offset_type=offset_type,
                        count_type=count_type, size_type=size_type)


def tile_entries(
    chunks: Chunks | list,
    tile_width: int,
    tile_length: int,
    *,
    offset_type: int = LONG,
    count_type: int = LONG,
    size_type: int = LONG,
) -> list[Entry]:
    """TileWidth, TileLength, TileOffsets and TileByteCounts for pieces
    already encoded (Chunks, or a list of bytes), in tile order."""
    if not isinstance(chunks, Chunks):
        chunks = Chunks(list(chunks))
    return [
        Entry(Tag.TileWidth, size_type, tile_width),
        Entry(Tag.TileLength, size_type, tile_length),
        Entry(Tag.TileOffsets, offset_type, chunks),
        Entry(Tag.TileByteCounts, count_type, chunks.byte_counts()),
    ]


def rgb8_image_entries(image: np.ndarray, new_subfile_type: int = 1) -> list[Entry]:
    """An uncompressed 8-bit RGB image (thumbnail or preview), one strip."""
    h, w = image.shape[:2]
    return [
        Entry(Tag.NewSubfileType, LONG, new_subfile_type),
        Entry(Tag.ImageWidth, LONG, w),
        Entry(Tag.ImageLength, LONG, h),
        Entry(Tag.BitsPerSample, SHORT, [8, 8, 8]),
        Entry(Tag.Compression, SHORT, 1),
        Entry(Tag.PhotometricInterpretation, SHORT, 2),
        Entry(Tag.SamplesPerPixel, SHORT, 3),
        Entry(Tag.PlanarConfiguration, SHORT, 1),
        *strips(np.asarray(image, dtype=np.uint8)),
    ]


# ----------------------------------------------------------------------------
# Semantic masks (Apple ProRAW's mattes)

SEMANTIC_MASK = 0x10004  # NewSubfileType
PHOTOMETRIC_MASK = 52527
SKY_MATTE = "urn:com:apple:photo:2020:aux:semanticskymatte"


def mask_xmp(name: str = SKY_MATTE) -> str:
    """An XMP packet like the one Apple puts into a mask's directory."""
    return (
        '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
        'rdf:about="" xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/">'
        f"<apdi:AuxiliaryImageType>{name}</apdi:AuxiliaryImageType>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\n")


def semantic_mask_ifd(
    mask: np.ndarray,
    *,
    name: str | None = SKY_MATTE,
    instance_id: str | None = None,
    sub_area: tuple[int, int, int, int] | None = None,
    xmp: str | None = None,
    compression: int = 1,
    dct: bool | None = None,
    quality: int = 90,
    rows_per_strip: int | None = None,
    tile_size: tuple[int, int] | None = None,
) -> Ifd:
    """A semantic mask directory, laid out as Apple writes it (one strip,
    SemanticName and an XMP packet after the pixel tags), for mask (H, W)
    uint8 or uint16.

    compression 1: the samples as they are (8-bit bytes; 16-bit words in the
    file's byte order); 7: lossless JPEG at the mask's bit depth, or, with
    dct=True, baseline JPEG (as early ProRAW files mark their masks); 34892:
    baseline JPEG (8-bit only; imagecodecs encodes it at `quality`); 52546:
    lossless JPEG XL (imagecodecs). Strips
    of rows_per_strip rows, or tiles of tile_size=(width, length), edge tiles
    padded by repeating the last row and column. sub_area: MaskSubArea (top,
    left, whole width, whole height)."""
    mask = np.asarray(mask)
    bits = 8 if mask.dtype == np.uint8 else 16
    if dct is None:
        dct = compression == 34892
    h, w = mask.shape
    if tile_size is not None:
        parts = ljpeg_encode.split_tiles(mask, *tile_size, "replicate")
    else:
        rps = h if rows_per_strip is None else rows_per_strip
        parts = [mask[r:r + rps] for r in range(0, h, rps)]
    if dct:
        import imagecodecs

        chunks = Chunks([imagecodecs.jpeg8_encode(np.ascontiguousarray(p), level=quality)
                         for p in parts])
    elif compression == 7:
        chunks = Chunks([ljpeg_encode.encode_ljpeg(ljpeg_encode.to_frame(p), bits)
                         for p in parts])
    elif compression == 52546:
        import imagecodecs

        chunks = Chunks([imagecodecs.jpegxl_encode(np.ascontiguousarray(p), lossless=True,
                                                   effort=1) for p in parts])
    else:
        chunks = Chunks([np.ascontiguousarray(p) for p in parts])
    if tile_size is not None:
        layout = tile_entries(chunks, *tile_size)
    else:
        layout = [Entry(Tag.StripOffsets, LONG, chunks), Entry(Tag.RowsPerStrip, LONG, rps),
                  Entry(Tag.StripByteCounts, LONG, chunks.byte_counts())]
    entries = [
        Entry(Tag.NewSubfileType, LONG, SEMANTIC_MASK),
        Entry(Tag.ImageWidth, LONG, w),
        Entry(Tag.ImageLength, LONG, h),
        Entry(Tag.BitsPerSample, SHORT, bits),
        Entry(Tag.Compression, SHORT, compression),
        Entry(Tag.PhotometricInterpretation, SHORT, PHOTOMETRIC_MASK),
        Entry(Tag.SamplesPerPixel, SHORT, 1),
        *layout,
    ]
    if xmp is not None:
        entries.append(Entry(Tag.XMP, BYTE, xmp.encode("utf-8")))
    if name is not None:
        entries.append(Entry(Tag.SemanticName, ASCII, name))
    if instance_id is not None:
        entries.append(Entry(Tag.SemanticInstanceID, ASCII, instance_id))
    if sub_area is not None:
        entries.append(Entry(Tag.MaskSubArea, LONG, list(sub_area)))
    return Ifd(entries, sort=True)


# ----------------------------------------------------------------------------
# A whole DNG

COLOR_MATRIX_1 = [(8000, 10000), (-2500, 10000), (-900, 10000),
                  (-4200, 10000), (12000, 10000), (2300, 10000),
                  (-800, 10000), (1700, 10000), (6100, 10000)]
COLOR_MATRIX_2 = [(7000, 10000), (-1800, 10000), (-700, 10000),
                  (-4600, 10000), (12400, 10000), (2400, 10000),
                  (-1100, 10000), (2000, 10000), (6600, 10000)]


def _small_rgb(raw: np.ndarray, height: int, width: int) -> np.ndarray:
    """A crude 8-bit picture of the raw data, for thumbnails and previews."""
    h, w = raw.shape[:2]
    ys = np.arange(height) * h // height
    xs = np.arange(width) * w // width
    sub = raw[ys][:, xs].astype(np.float64)
    if sub.ndim == 2:
        sub = np.repeat(sub[:, :, None], 3, axis=2)
    top = float(sub.max()) or 1.0
    return (sub[:, :, :3] * (255.0 / top)).astype(np.uint8)


def dng_ifds(
    raw: np.ndarray,
    *,
    bits_per_sample: int = 16,
    compression: int = 1,
    tile_size: tuple[int, int] | None = None,
    rows_per_strip: int | None = None,
    layout: str | None = None,
    predictor: int = 1,
    pad: str = "replicate",
    offset_type: int = LONG,
    count_type: int = LONG,
    photometric: int | None = None,
    cfa_pattern: tuple[int, ...] = (0, 1, 1, 2),
    cfa_repeat: tuple[int, int] = (2, 2),
    black_level: int | list[int] = 0,
    white_level: int | list[int] | None = None,
    active_area: tuple[int, int, int, int] | None = None,
    default_crop: tuple[tuple[int, int], tuple[int, int]] | None = None,
    make: str = "Corvel",
    model: str = "Testcam 1",
    unique_camera_model: str | None = None,
    dng_version: tuple[int, int, int, int] = (1, 4, 0, 0),
    exif: bool = True,
    thumbnail: bool = True,
    preview: str | None = None,
    raw_in_ifd0: bool = False,
    packed: bool = False,
    ifd0_tags: dict | None = None,
    raw_tags: dict | None = None,
    exif_tags: dict | None = None,
    preview_tags: dict | None = None,
    gps: list[Entry] | None = None,
) -> Ifd:
    """The directory tree of a DNG holding `raw`, uint16 (H, W) colour filter
    array data or (H, W, S) linear raw data.

    IFD0: an 8-bit RGB thumbnail (unless thumbnail=False) and the camera and
    colour tags; Exif IFD with exposure data (unless exif=False); SubIFDs:
    the raw image (NewSubfileType 0) and, with preview='before'/'after', an
    RGB preview SubIFD before or after it. raw_in_ifd0 puts the raw tags and
    data into IFD0 itself and writes no SubIFDs.

    Pixel data: compression 1 in strips (16-bit words whatever
    bits_per_sample says; no bit packing), or 7 in tiles (tile_size=(width,
    length)) or strips; rows_per_strip splits strips. packed=True with
    compression 1 packs the samples at bits_per_sample bits (pack_samples)
    in strips, or in tiles when tile_size is given. Lossless JPEG uses
    precision bits_per_sample, the given predictor and layout (default
    'nf2' for CFA tiles of even width, else 'nf1').

    *_tags: {tag name or number: value | Entry | None} applied last; a bare
    value replaces the value of the default entry, None removes the tag.
    gps: the entries of a GPS IFD (GpsTag numbers) that IFD0 points to;
    without it the file has no GPS IFD."""
    raw = np.asarray(raw)
    h, w = raw.shape[:2]
    spp = 1 if raw.ndim == 2 else raw.shape[2]
    if photometric is None:
        photometric = 32803 if raw.ndim == 2 else 34892
    cfa = photometric == 32803
    if white_level is None:
        white_level = (1 << bits_per_sample) - 1

    def per_sample(v):
        return [v] * spp if isinstance(v, int) and not cfa else v

    if compression == 7 and tile_size is not None:
        if layout is None:
            layout = "nf2" if cfa and tile_size[0] % 2 == 0 else "nf1"
        data = tiles(raw, *tile_size, compression=7, precision=bits_per_sample, layout=layout,
                     pad=pad, predictor=predictor, offset_type=offset_type, count_type=count_type)
    elif compression == 7:
        data = strips(raw, rows_per_strip, compression=7, precision=bits_per_sample,
                      layout=layout or "nf1", predictor=predictor,
                      offset_type=offset_type, count_type=count_type)
    elif compression == 1 and packed and tile_size is not None:
        data = tiles(raw, *tile_size, compression=1, precision=bits_per_sample, packed=True,
                     pad=pad, offset_type=offset_type, count_type=count_type)
    elif compression == 1 and packed:
        data = strips(raw, rows_per_strip, compression=1, precision=bits_per_sample, packed=True,
                      offset_type=offset_type, count_type=count_type)
    else:
        data = strips(raw, rows_per_strip, compression=compression,
                      offset_type=offset_type, count_type=count_type)

    white_type = SHORT if max(np.atleast_1d(white_level)) < 65536 else LONG
    if active_area is None:
        active_area = (0, 0, h, w)
    if default_crop is None:
        default_crop = ((0, 0), (w, h))
    raw_entries = [
        Entry(Tag.NewSubfileType, LONG, 0),
        Entry(Tag.ImageWidth, LONG, w),
        Entry(Tag.ImageLength, LONG, h),
        Entry(Tag.BitsPerSample, SHORT, [bits_per_sample] * spp),
        Entry(Tag.Compression, SHORT, compression),
        Entry(Tag.PhotometricInterpretation, SHORT, photometric),
        Entry(Tag.SamplesPerPixel, SHORT, spp),
        Entry(Tag.PlanarConfiguration, SHORT, 1),
        *data,
        Entry(Tag.BlackLevel, SHORT, per_sample(black_level)),
        Entry(Tag.WhiteLevel, white_type, per_sample(white_level)),
        Entry(Tag.ActiveArea, LONG, list(active_area)),
        Entry(Tag.DefaultCropOrigin, RATIONAL, [(v, 1) for v in default_crop[0]]),
        Entry(Tag.DefaultCropSize, RATIONAL, [(v, 1) for v in default_crop[1]]),
    ]
    if cfa:
        raw_entries += [
            Entry(Tag.CFARepeatPatternDim, SHORT, list(cfa_repeat)),
            Entry(Tag.CFAPattern, BYTE, bytes(cfa_pattern)),
        ]
    raw_ifd = Ifd(raw_entries, sort=True).update(raw_tags)

    meta = [
        Entry(Tag.Make, ASCII, make),
        Entry(Tag.Model, ASCII, model),
        Entry(Tag.DNGVersion, BYTE, list(dng_version)),
        Entry(Tag.DNGBackwardVersion, BYTE, [1, 1, 0, 0]),
        Entry(Tag.UniqueCameraModel, ASCII, unique_camera_model or f"{make} {model}"),
        Entry(Tag.ColorMatrix1, SRATIONAL, COLOR_MATRIX_1),
        Entry(Tag.ColorMatrix2, SRATIONAL, COLOR_MATRIX_2),
        Entry(Tag.AsShotNeutral, RATIONAL, [(500, 1000), (1000, 1000), (700, 1000)]),
        Entry(Tag.BaselineExposure, SRATIONAL, (1, 4)),
        Entry(Tag.CalibrationIlluminant1, SHORT, 17),
        Entry(Tag.CalibrationIlluminant2, SHORT, 21),
    ]
    if raw_in_ifd0:
        ifd0 = Ifd(raw_ifd.entries + meta, sort=True)
    else:
        thumb = rgb8_image_entries(_small_rgb(raw, 12, 16)) if thumbnail else []
        ifd0 = Ifd(thumb + meta, sort=True)
        ifd0.sub_ifds.append(raw_ifd)
        if preview is not None:
            prev = Ifd(rgb8_image_entries(_small_rgb(raw, 24, 32)), sort=True).update(preview_tags)
            ifd0.sub_ifds.insert(0 if preview == "before" else 1, prev)
    if exif:
        ifd0.exif = Ifd([
            Entry(Tag.ExposureTime, RATIONAL, (1, 125)),
            Entry(Tag.FNumber, RATIONAL, (28, 10)),
            Entry(Tag.ISOSpeedRatings, SHORT, 200),
            Entry(Tag.FocalLength, RATIONAL, (50, 1)),
        ], sort=True).update(exif_tags)
    if gps is not None:
        ifd0.gps = Ifd(list(gps), sort=True)
    return ifd0.update(ifd0_tags)


def make_dng(raw: np.ndarray, byteorder: str = "<", **options) -> bytes:
    """build(dng_ifds(raw, **options), byteorder)."""
    return build(dng_ifds(raw, **options), byteorder)


# ----------------------------------------------------------------------------
# Opcode lists (OpcodeList1/2/3): big-endian whatever the file's byte order


class Op(IntEnum):
    """Opcode ids."""

    WarpRectilinear = 1
    WarpFisheye = 2
    FixVignetteRadial = 3
    FixBadPixelsConstant = 4
    FixBadPixelsList = 5
    TrimBounds = 6
    MapTable = 7
    MapPolynomial = 8
    GainMap = 9
    DeltaPerRow = 10
    DeltaPerColumn = 11
    ScalePerRow = 12
    ScalePerColumn = 13
    WarpRectilinear2 = 14


def opcode(op_id: int, params: bytes, *, optional: bool = False, skip_if_preview: bool = False,
           version: tuple[int, int, int, int] = (1, 3, 0, 0), byte_count: int | None = None) -> bytes:
    """One opcode: id, version, flags, parameter byte count (byte_count
    overrides it), parameters."""
    flags = int(optional) | int(skip_if_preview) << 1
    count = len(params) if byte_count is None else byte_count
    return struct.pack(">I4BII", int(op_id), *version, flags, count) + params


def opcode_list(opcodes: list[bytes], count: int | None = None) -> bytes:
    """The bytes of an opcode list of the given opcodes (count overrides
    their number)."""
    return struct.pack(">I", len(opcodes) if count is None else count) + b"".join(opcodes)


def opcode_area(top: int = 0, left: int = 0, bottom: int = 0, right: int = 0, plane: int = 0,
              planes: int = 1, row_pitch: int = 1, col_pitch: int = 1) -> bytes:
    return struct.pack(">4i4I", top, left, bottom, right, plane, planes, row_pitch, col_pitch)


def gain_map_params(area: bytes, gains, spacing=(1.0, 1.0), origin=(0.0, 0.0)) -> bytes:
    """gains: (points_v, points_h, planes) array."""
    g = np.asarray(gains, dtype=">f4")
    if g.ndim == 2:
        g = g[:, :, None]
    v, h, planes = g.shape
    return (area + struct.pack(">II4dI", v, h, spacing[0], spacing[1], origin[0], origin[1], planes)
            + g.tobytes())


def map_table_params(area: bytes, table) -> bytes:
    t = np.asarray(table, dtype=">u2")
    return area + struct.pack(">I", t.size) + t.tobytes()


def map_polynomial_params(area: bytes, coefficients) -> bytes:
    c = list(coefficients)
    return area + struct.pack(">I", len(c) - 1) + struct.pack(f">{len(c)}d", *c)


def line_values_params(area: bytes, values) -> bytes:
    """DeltaPerRow/Column, ScalePerRow/Column."""
    v = np.asarray(values, dtype=">f4")
    return area + struct.pack(">I", v.size) + v.tobytes()


def warp_rectilinear_params(planes, centre=(0.5, 0.5)) -> bytes:
    """planes: [(kr0, kr1, kr2, kr3, kt0, kt1), ...]."""
    out = struct.pack(">I", len(planes))
    for p in planes:
        out += struct.pack(">6d", *p)
    return out + struct.pack(">2d", *centre)


def warp_rectilinear2_params(planes, centre=(0.5, 0.5), reciprocal: bool = False) -> bytes:
    """planes: [(radial[15], (kt0, kt1), min_radius, max_radius), ...]."""
    out = struct.pack(">I", len(planes))
    for radial, tangential, lo, hi in planes:
        out += struct.pack(">15d", *radial) + struct.pack(">2d", *tangential)
        out += struct.pack(">2d", lo, hi)
    return out + struct.pack(">2dI", *centre, int(reciprocal))


def vignette_params(k, centre=(0.5, 0.5)) -> bytes:
    return struct.pack(">7d", *k, *centre)


def bad_pixels_constant_params(constant: int, bayer_phase: int) -> bytes:
    return struct.pack(">II", constant, bayer_phase)


def bad_pixels_list_params(bayer_phase: int, points=(), rects=()) -> bytes:
    out = struct.pack(">III", bayer_phase, len(points), len(rects))
    for p in points:
        out += struct.pack(">2i", *p)
    for r in rects:
        out += struct.pack(">4i", *r)
    return out


def trim_bounds_params(top: int, left: int, bottom: int, right: int) -> bytes:
    return struct.pack(">4i", top, left, bottom, right)


def opcode_tags(lists: dict[int, bytes]) -> dict:
    """raw_tags for dng_ifds/make_dng: {1: list bytes, 2: ..., 3: ...}."""
    tags = {1: Tag.OpcodeList1, 2: Tag.OpcodeList2, 3: Tag.OpcodeList3}
    return {tags[n]: Entry(tags[n], UNDEFINED, data) for n, data in lists.items()}


def gain_table_map(gains, *, weights=(0.1, 0.3, 0.1, 0.1, 0.3), spacing=None, origin=(0.0, 0.0),
                   version: int = 1, data_type: int = 3, gamma: float = 1.0,
                   gain_range: tuple[float, float] = (1.0, 1.0), byteorder: str = "<",
                   points: tuple[int, int, int] | None = None) -> bytes:
    """The bytes of a ProfileGainTableMap (version 1, tag 52525) or
    ProfileGainTableMap2 (version 2, tag 52544) of gains (rows, columns,
    table points), in the file's byte order. spacing defaults to the grid
    spanning the image (1 / (points - 1)); version 2 stores the gains as
    data_type (0 uint8, 1 uint16 over gain_range, 2 float16, 3 float32).
    points overrides the counts written."""
    g = np.asarray(gains, dtype=np.float64)
    v, h, n = g.shape if points is None else points
    if spacing is None:
        spacing = (1.0 / max(1, g.shape[0] - 1), 1.0 / max(1, g.shape[1] - 1))
    e = byteorder
    out = struct.pack(f"{e}II4dI5f", v, h, spacing[0], spacing[1], origin[0], origin[1], n,
                      *weights)
    if version == 2:
        out += struct.pack(f"{e}I3f", data_type, gamma, *gain_range)
    if version == 1 or data_type == 3:
        body = g.astype(f"{e}f4")
    elif data_type == 2:
        body = g.astype(f"{e}f2")
    else:
        lo, hi = gain_range
        top = 255 if data_type == 0 else 65535
        body = np.rint((g - lo) / (hi - lo) * top).astype(f"{e}u{1 if data_type == 0 else 2}")
    return out + body.tobytes()
