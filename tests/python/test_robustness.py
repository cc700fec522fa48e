"""Hostile files, through both modules. Whatever a file holds, a call ends in
a result or in one of the documented exceptions, never in a crash, a hang or
an undocumented message; failing calls leave no file descriptor and no
memory behind, and small files cannot claim gigabytes.

_dng raises RuntimeError with a message of the parser or the decoder,
MemoryError, ValueError (a buffer that cannot be sized) or UnicodeDecodeError
(a camera string that is not UTF-8). dng raises FormatError or
UnsupportedError (both DngError) of the right class for each message,
OSError for a path, MemoryError; and gives the same outcome for a file
whatever the kind of source.

The C++ side of the same is fuzzed (fuzz/) and its bounds are tested in
tests/cpp/bounds_test.cpp; docs/robustness.md has the figures.
test_dng_package.py holds dng to _dng's outcomes on the same variants.
"""

from __future__ import annotations

import io
import math
import os
import random
import re
import struct
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import dngbuild
import dnglayouts
import hostile
import jxlbuild
import ljpeg_encode
import numpy as np
import pytest
from conftest import SAMPLES, require_samples, unnamed

import _dng
import dng

MESSAGES = [
    # parser
    r"Cannot open file: .*",
    r"Invalid TIFF byte order mark",
    r"Invalid TIFF magic number: \d+",
    r"Read failed at offset \d+ len \d+",
    r"Empty tag",
    r"Empty rational tag",
    r"Empty srational tag",
    r"No CFA or LinearRaw IFD found in DNG SubIFDs",
    r"Unsupported compression: \d+\. Only uncompressed \(1\) and LJPEG \(7\) are supported\.",
    r"Unsupported BitsPerSample for uncompressed: \d+\. Only 16-bit is supported\.",
    r"Unsupported PlanarConfiguration 2 \(separate planes\)",
    r"Missing StripOffsets or StripByteCounts",
    r"Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts",
    r"Raw image has more samples than the file can hold: \d+",
    r"Tile or strip byte counts add up to more than the file size: \d+",
    r"SubIFDs add up to more than the file size: \d+",
    r"Tiles or strips decode to more samples than the file can hold: \d+",
    # decoder
    r"Not a valid JPEG stream \(no SOI marker\)",
    r"SOS marker not found in LJPEG stream",
    r"Unsupported JPEG frame marker: \d+",
    r"SOF3 truncated",
    r"Unsupported component count: \d+",
    r"Unsupported precision: \d+",
    r"DHT truncated",
    r"Invalid Huffman table ID",
    r"DHT values truncated",
    r"Invalid Huffman table",
    r"SOS truncated",
    r"Unsupported point transform: \d+",
    r"Huffman table not defined for component \d+",
    r"Invalid Huffman code in LJPEG stream",
    r"LJPEG frame has more samples than its stream has bits",
]
DOCUMENTED = re.compile("|".join(f"(?:{m})" for m in MESSAGES))

# _dng's messages that dng words differently, and dng's own.
EXACT_ONLY = {
    r"Cannot open file: .*",  # an OSError under dng
    r"No CFA or LinearRaw IFD found in DNG SubIFDs",
    r"Unsupported compression: \d+\. Only uncompressed \(1\) and LJPEG \(7\) are supported\.",
    r"Unsupported BitsPerSample for uncompressed: \d+\. Only 16-bit is supported\.",
    r"Unsupported PlanarConfiguration 2 \(separate planes\)",  # dng reads the planes
}
COMPRESSION_NAMES = ["CCITT RLE", "LZW", "old-style JPEG", "Deflate", "VC-5", "PackBits",
                     "lossy JPEG", "JPEG XL", "unknown"]
UNSUPPORTED_MESSAGES = [
    r"Unsupported compression: \d+ \((?:" + "|".join(map(re.escape, COMPRESSION_NAMES)) + r")\)",
    r"Unsupported BitsPerSample for uncompressed: \d+\. Only 8- to 16-bit samples are supported\.",
    # the JPEG decoders' (src/jpeg/jpeg.hpp, src/jxl/jxl.hpp)
    re.escape("12-bit lossy JPEG is not supported by this build's JPEG decoder"),
    r"JPEG coding process not supported by the lossy JPEG decoder: SOF marker 0x[0-9A-Fa-f]+",
    re.escape("JPEG XL tiles of floating-point samples are not supported"),
]
FORMAT_MESSAGES = [m for m in MESSAGES if m not in EXACT_ONLY] + [
    r"No CFA or LinearRaw image found in IFD0 or its SubIFDs",
    r"Uncompressed strip or tile is shorter than its rows: piece \d+",
    r"Raw image size overflows",  # a ValueError under _dng
    r"'utf-8' codec can't decode .*",  # a UnicodeDecodeError under _dng
    # restart intervals (src/ljpeg/messages.hpp)
    r"Invalid restart marker in LJPEG stream",
    r"LJPEG restart interval is not a whole number of lines: \d+",
    r"Invalid DRI segment length: \d+",
    r"DRI truncated",
    # the JPEG decoders (src/jpeg/jpeg.hpp, src/jxl/jxl.hpp)
    r"Lossy JPEG tile (?:has no frame header|has an invalid sample precision: \d+"
    r"|size does not match the tile: .*|could not be decoded: .*|: samples .*)",
    r"JPEG XL (?:tile .*|decoder could not be set up)",
    r"Tiles are far larger than the image: \d+x\d+",
    r"Tile needs more memory to decode than the file can hold: \d+",
    # damage the wide rules name (src/dng/messages.hpp)
    r"Strips or tiles do not cover the raw image: \d+ of \d+ pieces present",
    r"File is truncated: piece \d+ at offset \d+ len \d+ \(file size \d+\)",
    # field types and sample counts (src/dng/messages.hpp)
    r"Tag (?:\w+ \(\d+\)|\d+) has a type it cannot hold: (?:[A-Z]+|type \d+)",
    r"Tag (?:\w+ \(\d+\)|\d+) holds a value too large for it: \d+",
    r"CFA image must have SamplesPerPixel 1, not \d+",
    r"LinearRaw image must have SamplesPerPixel 1 to 4, not \d+",
]
UNSUPPORTED = re.compile("|".join(f"(?:{m})" for m in UNSUPPORTED_MESSAGES))
FORMAT = re.compile("|".join(f"(?:{m})" for m in FORMAT_MESSAGES), re.DOTALL)

BIG = 1 << 20  # samples above this get cheaper variants: their pixels take long to decode
HEAD = 1 << 16  # where the directories and tag values of the big samples lie


def outcome(path: str):
    """The result of load_dng, or (exception type, message) for a documented
    exception; anything else fails the test."""
    try:
        result = _dng.load_dng(path)
    except RuntimeError as e:
        assert DOCUMENTED.fullmatch(str(e)), f"undocumented message: {e}"
        return ("RuntimeError", str(e))
    except (MemoryError, ValueError, UnicodeDecodeError) as e:
        return (type(e).__name__, str(e))
    raw = result["raw"]
    spp = result["samples_per_pixel"]
    expected = (result["height"], result["width"]) + ((spp,) if spp > 1 else ())
    assert raw.shape == expected and raw.dtype == np.uint16
    return result


def dng_outcome(source, **options):
    """The result of dng.load, or (exception class name, message) for a
    documented exception of the right class; anything else fails the test."""
    try:
        result = dng.load(source, **options)
    except dng.DngError as e:
        message = unnamed(e)
        if UNSUPPORTED.fullmatch(message):
            assert type(e) is dng.UnsupportedError, f"{message!r} raised as {type(e).__name__}"
        else:
            assert FORMAT.fullmatch(message), f"undocumented message: {message!r}"
            assert type(e) is dng.FormatError, f"{message!r} raised as {type(e).__name__}"
        return (type(e).__name__, message)
    except MemoryError as e:
        return ("MemoryError", str(e))
    raw = result["raw"]
    spp = result["samples_per_pixel"]
    assert raw.shape == (result["height"], result["width"]) + ((spp,) if spp > 1 else ())
    assert raw.dtype == np.uint16 and raw.flags.owndata and raw.flags.c_contiguous
    return result


def same(a, b) -> bool:
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and a == b


def truncations(size: int, rng: random.Random) -> list[int]:
    """Lengths to cut a file of `size` bytes to: every length within the
    header and IFD0's entry count, then spread over the directory region
    (all of a small file, the head of a big one), and two into the pixel
    data of a big file."""
    region = size if size <= BIG else HEAD
    cuts = set(range(min(16, size)))
    cuts |= {rng.randrange(region) for _ in range(40)}
    if size > BIG:
        cuts |= {HEAD + 4096, size // 3}
    return sorted(cuts)


def flipped(data: bytes, rng: random.Random, count: int) -> list[bytes]:
    """`count` copies of data with one to four random bytes set to random
    values, in the directory region (the first 64 KB) of a big file."""
    region = len(data) if len(data) <= BIG else HEAD
    variants = []
    for _ in range(count):
        b = bytearray(data[:region])
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(region)] = rng.randrange(256)
        variants.append(bytes(b))
    return variants


# ----------------------------------------------------------------------------
# Cut short or changed: one table of files and the module that reads them


@dataclass(frozen=True)
class Subject:
    """A file whose cut and changed copies a module must survive. raw: the
    whole file's pixels where known; every_byte_used: the file ends with its
    raw image's last piece, so any cut must be refused; the variants come
    from random.Random(seed), `flips` changed copies after the cuts."""

    data: Callable[[], bytes]
    raw: Callable[[], np.ndarray] | None
    every_byte_used: bool
    seed: str | int
    flips: int = 30


LAYOUTS = dnglayouts.dng_layouts()
WIDE = dnglayouts.wide_layouts()


def sample_names() -> list[str]:
    if not SAMPLES.is_dir():
        return ["(samples missing)"]
    return sorted(p.name for p in SAMPLES.iterdir() if p.suffix in (".dng", ".gpr"))


def sample_bytes(name: str) -> bytes:
    return (require_samples() / name).read_bytes()


LOSSY_SAMPLE = "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng"


def jxl_file() -> bytes:
    """JPEG XL tiles of LinearRaw data (tifffile's writer), edge tiles partial."""
    require_samples()
    image = jxlbuild.linear_raw(10, size=(96, 160))
    return jxlbuild.tifffile_dng(image, 10, tile=(64, 48))[0]


# _dng reads the layouts it was written for and the samples; dng the layouts
# only it reads and the JPEG XL and lossy JPEG codecs (it is held to _dng's
# outcomes on _dng's variants in test_dng_package.py).
SUBJECTS = {
    **{("_dng", f"layout-{name}"): Subject(lambda name=name: LAYOUTS[name][0],
                                            lambda name=name: LAYOUTS[name][1], True, name)
       for name in LAYOUTS},
    **{("_dng", f"sample-{name}"): Subject(lambda name=name: sample_bytes(name), None, False, name)
       for name in sample_names()},
    **{("dng", f"wide-{name}"): Subject(lambda name=name: WIDE[name][0],
                                         lambda name=name: WIDE[name][1], True, name)
       for name in WIDE},
    ("dng", "codec-jxl"): Subject(jxl_file, None, False, 7, flips=40),
    ("dng", "codec-lossy-jpeg"): Subject(lambda: sample_bytes(LOSSY_SAMPLE), None, False, 7,
                                         flips=40),
}


def read_with__dng(data: bytes, path: Path):
    """_dng's outcome of a file's bytes, from a path."""
    path.write_bytes(data)
    return outcome(str(path))


def read_with_dng(data: bytes, path: Path):
    """dng's outcome of a file's bytes, from a path and from a BytesIO, which
    must agree."""
    path.write_bytes(data)
    from_path = dng_outcome(str(path))
    from_memory = dng_outcome(io.BytesIO(data))
    assert same(from_path, from_memory)
    return from_path


READERS = {"_dng": read_with__dng, "dng": read_with_dng}


def raw_only(module: str, data: bytes, path: Path) -> np.ndarray:
    if module == "_dng":
        path.write_bytes(data)
        return _dng.load_dng_raw_only(str(path))
    return dng.load_raw(io.BytesIO(data))


@pytest.mark.parametrize("module, name", list(SUBJECTS), ids=[f"{m}-{n}" for m, n in SUBJECTS])
def test_cut_short_or_changed(module, name, tmp_path):
    subject = SUBJECTS[module, name]
    data = subject.data()
    path = tmp_path / "variant.dng"
    if subject.raw is not None:
        np.testing.assert_array_equal(raw_only(module, data, path), subject.raw())
    read = READERS[module]
    first = read(data, path)

    rng = random.Random(subject.seed)  # the same variants every run
    for cut in truncations(len(data), rng):
        result = read(data[:cut], path)
        assert isinstance(result, tuple) or not subject.every_byte_used, f"cut to {cut} bytes, it loads"
    for variant in flipped(data, rng, subject.flips):
        read(variant, path)

    # Nothing of the hostile calls reaches a later call.
    assert same(read(data, path), first)


# ----------------------------------------------------------------------------
# Files that claim far more than they hold


IMAGE_TOO_LARGE = "Raw image has more samples than the file can hold: "


@pytest.mark.parametrize("make, message", [
    # 32000 x 32000 16-bit in a SubIFD: 2 GB of zeros from a 216-byte file.
    (lambda: hostile.uncompressed_bomb(inside=True), IMAGE_TOO_LARGE + "1024000000"),
    # The same with its strip far beyond the end: the missing strip is the fault.
    (lambda: hostile.uncompressed_bomb(inside=False),
     "Read failed at offset 1073741824 len 2048000000"),
    # 32000 x 32000 lossless JPEG with one 16 x 16 tile.
    (hostile.ljpeg_image_bomb, IMAGE_TOO_LARGE + "1024000000"),
    # One directory of 4000 entries (48 006 bytes) listed 100 times: the 88th
    # listing passes 4 MiB of directories.
    (lambda: hostile.repeated_subifds(4000, 100), "SubIFDs add up to more than the file size: 4224528"),
    # One 128 x 128 tile listed 20000 times: refused once the decoded samples
    # pass 4 Mi, at the 257th.
    (lambda: hostile.repeated_tiles(20000),
     "Tiles or strips decode to more samples than the file can hold: " + str(257 * 128 * 128)),
    # One 16 x 16 tile padded to 1 MiB listed 80 times: refused once the
    # byte counts pass 64 MiB, at the 65th.
    (lambda: hostile.repeated_tiles(80, 16, padded_to=1 << 20),
     "Tile or strip byte counts add up to more than the file size: " + str(65 << 20)),
], ids=["uncompressed-strip-inside", "uncompressed-strip-beyond", "ljpeg-image",
        "repeated-subifds", "repeated-tiles", "repeated-large-tiles"])
def test_small_files_claiming_huge_images_are_refused(write, make, message):
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng(write(make()))
    assert str(err.value) == message


def test_lossless_jpeg_frame_larger_than_its_stream_is_refused(write):
    # A frame of 2049 x 2049 samples from a stream of about 1 KB: past 4 Mi
    # samples a frame needs a bit of its stream per sample. (65535 x 65535 x 4
    # would be 34 GB.)
    with pytest.raises(RuntimeError, match="^LJPEG frame has more samples than its stream has bits$"):
        _dng.load_dng(write(hostile.ljpeg_frame_bomb(1, side=2049)))


# ----------------------------------------------------------------------------
# Small legal files read as documented, however little of what they claim
# they hold


def strip_entries(data: bytes) -> list:
    return [dngbuild.Entry("StripOffsets", dngbuild.LONG, dngbuild.Chunks([data])),
            dngbuild.Entry("StripByteCounts", dngbuild.LONG, len(data))]


def tile_entries(streams: list[bytes], side: int) -> list:
    return [dngbuild.Entry("TileWidth", dngbuild.LONG, side),
            dngbuild.Entry("TileLength", dngbuild.LONG, side),
            dngbuild.Entry("TileOffsets", dngbuild.LONG, dngbuild.Chunks(streams)),
            dngbuild.Entry("TileByteCounts", dngbuild.LONG, [len(s) for s in streams])]


def uncompressed(width: int, height: int, samples: np.ndarray, byteorder: str):
    """(file, expected): the first samples in one strip, zeros after them."""
    data = samples.astype(byteorder[0] + "u2").tobytes()
    expected = np.zeros(width * height, np.uint16)
    expected[:len(samples)] = samples
    ifd = hostile.raw_ifd(width, height, 1, strip_entries(data))
    return hostile.dng(ifd, byteorder), expected.reshape(height, width)


def no_frame_header(byteorder: str):
    """A 256 x 256 lossless JPEG image whose one tile has tables and a scan
    but no frame header."""
    parts = ljpeg_encode
    stream = (parts.SOI + parts.dht_segment([(0, (1,) + (0,) * 15, (0,))])
              + parts.sos_segment([0], [0], 1, 0) + bytes(16) + parts.EOI)
    ifd = hostile.raw_ifd(256, 256, 7, tile_entries([stream], 256))
    return hostile.dng(ifd, byteorder), np.zeros((256, 256), np.uint16)


def short_entropy_data(byteorder: str):
    """A 64 x 64 tile whose frame of 4096 samples has 71 bytes of entropy
    coded data: every difference is 0, from the data and then from the zero
    bits after it, so every sample is 2^15."""
    stream = hostile.zero_frame_stream(64, 64, 1, data_bytes=71)
    ifd = hostile.raw_ifd(64, 64, 7, tile_entries([stream], 64))
    return hostile.dng(ifd, byteorder), np.full((64, 64), 32768, np.uint16)


def shared_tiles(byteorder: str):
    """Four 32 x 32 tiles of a 64 x 64 image that all point at one stream."""
    tile = np.arange(32 * 32, dtype=np.uint16).reshape(32, 32) * 3
    stream = ljpeg_encode.encode_ljpeg(tile, 12)
    ifd = hostile.raw_ifd(64, 64, 7, tile_entries([stream] * 4, 32))
    data = bytearray(hostile.dng(ifd, byteorder))
    # Point every tile at the first tile's stream.
    offsets = dngbuild.tag_number("TileOffsets")
    tiff = _tiff_entries(bytes(data), byteorder)
    n, at = tiff[offsets]
    first = struct.unpack_from(byteorder + "I", data, at)[0]
    struct.pack_into(byteorder + "4I", data, at, *([first] * 4))
    return bytes(data), np.tile(tile, (2, 2))


def subifd_listed_400_times(byteorder: str):
    """A 16 x 16 image whose SubIFD is listed 400 times by IFD0."""
    raw = np.arange(256, dtype=np.uint16).reshape(16, 16)
    data = dngbuild.make_dng(raw, "<")
    return hostile.list_subifd_again(data, 400), raw


def _tiff_entries(data: bytes, byteorder: str) -> dict[int, tuple[int, int]]:
    """Tag -> (count, value word position or offset) of the first SubIFD."""
    bo = byteorder

    def entries(at):
        n = struct.unpack_from(bo + "H", data, at)[0]
        out = {}
        for k in range(n):
            tag, typ, count = struct.unpack_from(bo + "HHI", data, at + 2 + 12 * k)
            out[tag] = (count, at + 2 + 12 * k + 8)
        return out

    ifd0 = entries(struct.unpack_from(bo + "I", data, 4)[0])
    sub_at = struct.unpack_from(bo + "I", data, ifd0[330][1])[0]
    sub = entries(sub_at)
    return {tag: (count, struct.unpack_from(bo + "I", data, where)[0] if count > 1 else where)
            for tag, (count, where) in sub.items()}


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("make", [
    lambda bo: uncompressed(64, 64, np.zeros(0, np.uint16), bo),
    lambda bo: uncompressed(32, 32, np.array([1, 2, 3], np.uint16), bo),
    lambda bo: uncompressed(40, 120, np.arange(40 * 30, dtype=np.uint16), bo),
    no_frame_header,
    short_entropy_data,
    shared_tiles,
    subifd_listed_400_times,
], ids=["uncompressed-no-strip-data", "uncompressed-6-byte-strip", "uncompressed-30-of-120-rows",
        "ljpeg-no-frame-header", "ljpeg-entropy-data-ends-early", "four-tiles-one-stream",
        "subifd-listed-400-times"])
def test_small_files_read_as_documented(write, make, byteorder):
    data, expected = make(byteorder)
    raw = _dng.load_dng_raw_only(write(data))
    np.testing.assert_array_equal(raw, expected)
    assert _dng.load_dng(write(data))["width"] == expected.shape[1]


# ----------------------------------------------------------------------------
# Nothing left behind: one table of modules and kinds of source


def parser_failures() -> list[bytes]:
    """Files that fail at different depths: at the header, in a directory,
    in the lossless JPEG decoder after the image buffer exists, and in the
    dictionary (a Make that is not UTF-8, after the whole parse succeeded)."""
    raw = np.arange(16 * 16, dtype=np.uint16).reshape(16, 16)
    second_tile_broken = dngbuild.dng_ifds(raw, compression=7, tile_size=(8, 8))
    tiles = second_tile_broken.sub_ifds[0].find("TileOffsets").value.pieces
    tiles[1] = tiles[1][:40]
    not_utf8 = {"Make": dngbuild.Entry("Make", dngbuild.ASCII, b"Corvel \xff\xfe\x00")}
    return [
        b"II+\x00\x08\x00\x00\x00",
        dngbuild.make_dng(raw)[:300],
        dngbuild.build(second_tile_broken),
        dngbuild.make_dng(raw, ifd0_tags=not_utf8),
    ]


def short_packed_strip() -> bytes:
    """A packed strip shorter than its rows: fails after the array exists, on
    a worker thread (dng only)."""
    raw = np.arange(16 * 16, dtype=np.uint16).reshape(16, 16)
    tree = dngbuild.dng_ifds(raw >> 4, raw_in_ifd0=True, packed=True, bits_per_sample=12,
                             rows_per_strip=4)
    tree.find("StripByteCounts").value = [24 * 4] * 2 + [24 * 4 - 1] + [24 * 4]
    return dngbuild.build(tree)


def first_tile_damaged(data: bytes) -> bytes:
    """The file with the middle of its first tile's stream zeroed: the
    decoder takes it up and fails in the middle."""
    import tifffile
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        page = tif.pages[0].pages[0]
        offset, count = page.dataoffsets[0], page.databytecounts[0]
    out = bytearray(data)
    out[offset + count // 3: offset + 2 * count // 3] = bytes(2 * count // 3 - count // 3)
    return bytes(out)


def codec_failures() -> list[bytes]:
    """A JPEG XL tile and a lossy JPEG tile that libjxl and libjpeg reject:
    their decoders must be freed on every path."""
    return [first_tile_damaged(jxl_file()), first_tile_damaged(sample_bytes(LOSSY_SAMPLE))]


MISSING = None  # a path that does not exist; a failure of path sources only


@dataclass(frozen=True)
class Module:
    load: Callable[[object, int], object]  # (source, threads)
    failures: tuple[type[BaseException], ...]


MODULES = {
    "_dng": Module(lambda source, threads: _dng.load_dng(source), (RuntimeError, UnicodeDecodeError)),
    "dng": Module(lambda source, threads: dng.load(source, threads=threads),
                  (dng.DngError, OSError)),
}

# A leak of the smallest thing a failing call allocates (an IFD entry list,
# about 500 bytes) would add 5 MB; the codecs' own allocations leave the
# allocator a little more behind.
PARSER_RSS, CODEC_RSS = 1 << 20, 2 << 20

# (module, kind of source) -> the failing files and the growth of RSS
# allowed. The codecs' failures are read from memory, the source they take
# in place; every kind of source goes through the parser's failures.
LEAKS = {
    ("_dng", "path"): (lambda: [*parser_failures(), MISSING], PARSER_RSS),
    ("dng", "path"): (lambda: [*parser_failures(), short_packed_strip(), MISSING], PARSER_RSS),
    ("dng", "file"): (lambda: [*parser_failures(), short_packed_strip()], PARSER_RSS),
    ("dng", "BytesIO"): (lambda: [*parser_failures(), short_packed_strip(), *codec_failures()],
                         CODEC_RSS),
    ("dng", "memoryview"): (lambda: [*parser_failures(), short_packed_strip(), *codec_failures()],
                            CODEC_RSS),
}
PREFIX = b"prefix"  # before the file in an open file: it is read from where it stands


class Sources:
    """The failing files as sources of one kind, made once and given again
    to every call: open files stay open across the calls (a descriptor that
    a call takes and keeps shows), a BytesIO is rewound."""

    def __init__(self, kind: str, files: list[bytes | None], folder: Path):
        self.kind = kind
        self.items: list[object] = []
        for k, data in enumerate(files):
            path = folder / (f"failing{k}.dng" if data is not MISSING else "missing.dng")
            if data is MISSING:
                if kind == "path":
                    self.items.append(str(path))
                continue
            path.write_bytes(PREFIX + data if kind == "file" else data)
            if kind == "path":
                self.items.append(str(path))
            elif kind == "file":
                self.items.append(path.open("rb"))
            elif kind == "BytesIO":
                self.items.append(io.BytesIO(data))
            else:
                self.items.append(memoryview(data))

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, k: int) -> object:
        source = self.items[k]
        if self.kind == "file":
            source.seek(len(PREFIX))
        elif self.kind == "BytesIO":
            source.seek(0)
        return source

    def close(self) -> None:
        for source in self.items:
            if self.kind == "BytesIO":
                # No buffer is still exported: the BytesIO can grow.
                source.seek(0, io.SEEK_END)
                source.write(b"resizable")
            if self.kind == "file":
                source.close()


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("module, kind", list(LEAKS), ids=[f"{m}-{k}" for m, k in LEAKS])
def test_failing_calls_leave_no_file_descriptor_or_memory(module, kind, tmp_path):
    """Ten thousand failing calls (each file in turn, dng on one thread and
    on two) leave the process's descriptors as they were and its memory
    within a megabyte or two of it."""
    m = MODULES[module]
    files, rss_limit = LEAKS[module, kind]
    sources = Sources(kind, files(), tmp_path)
    try:
        kinds = set()
        for k in range(len(sources)):
            with pytest.raises(m.failures) as err:
                m.load(sources[k], 2)
            kinds.add(unnamed(err.value)[:20])
        assert len(kinds) == len(sources)  # each fails in its own way

        def fail_many(n):
            for i in range(n):
                try:
                    m.load(sources[i % len(sources)], 1 + i // len(sources) % 2)
                except m.failures:
                    pass

        under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
        fail_many(1000)  # warm-up: interpreter caches, allocator pools, the thread pool
        fds, rss = open_fds(), rss_bytes()
        # Under ASan the codecs are slow; a leaked descriptor shows in a few calls.
        fail_many(500 if under_asan and rss_limit == CODEC_RSS else 10_000)
        assert open_fds() == fds
        if not under_asan:  # ASan holds freed memory back; LeakSanitizer covers the C++ side
            assert rss_bytes() - rss < rss_limit, f"RSS grew by {rss_bytes() - rss} bytes"
    finally:
        sources.close()
