"""Hostile files. Whatever a file holds, a call ends in a result or in one of
the documented exceptions: RuntimeError with a message of the parser or the
decoder, MemoryError, ValueError (a buffer that cannot be sized) or
UnicodeDecodeError (a camera string that is not UTF-8); never in a crash, a
hang or an undocumented message. Failing calls leave no file descriptor and
no memory behind, and small files cannot claim gigabytes.

The C++ side of the same is fuzzed (fuzz/) and its bounds are tested in
tests/cpp/bounds_test.cpp; docs/robustness.md has the figures.
"""

from __future__ import annotations

import math
import os
import random
import re
import struct
from pathlib import Path

import dngbuild
import dnglayouts
import hostile
import ljpeg_encode
import numpy as np
import pytest
from conftest import SAMPLES, require_samples

import _dng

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


def check_hostile_variants(name: str, data: bytes, tmp_path: Path, every_byte_used: bool) -> None:
    """Loads every variant of the file; with every_byte_used (the layouts
    end with the raw image's pixel data) a file cut short must be refused."""
    rng = random.Random(name)  # the same variants every run
    good = tmp_path / "good.dng"
    good.write_bytes(data)
    first = outcome(str(good))

    bad = tmp_path / "bad.dng"
    for cut in truncations(len(data), rng):
        bad.write_bytes(data[:cut])
        result = outcome(str(bad))
        assert isinstance(result, tuple) or not every_byte_used, f"cut to {cut} bytes, it loads"
    for variant in flipped(data, rng, 30):
        bad.write_bytes(variant)
        outcome(str(bad))

    # Nothing of the hostile calls reaches a later call.
    assert same(outcome(str(good)), first)


LAYOUTS = dnglayouts.dng_layouts()


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_builder_layouts_cut_short_or_changed(name, tmp_path):
    data, raw = LAYOUTS[name]
    path = tmp_path / "layout.dng"
    path.write_bytes(data)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(str(path)), raw)
    check_hostile_variants(name, data, tmp_path, every_byte_used=True)


def sample_names() -> list[str]:
    if not SAMPLES.is_dir():
        return ["(samples missing)"]
    return sorted(p.name for p in SAMPLES.iterdir() if p.suffix in (".dng", ".gpr"))


@pytest.mark.parametrize("name", sample_names())
def test_real_samples_cut_short_or_changed(name, tmp_path):
    data = (require_samples() / name).read_bytes()
    check_hostile_variants(name, data, tmp_path, every_byte_used=False)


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
# Nothing left behind


def failing_files(write) -> list[str]:
    """Files that fail at different depths: at the header, in a directory,
    in the decoder after the image buffer exists, and in the dictionary
    (a Make that is not UTF-8, after the whole parse succeeded); and a path
    that does not exist."""
    raw = np.arange(16 * 16, dtype=np.uint16).reshape(16, 16)
    second_tile_broken = dngbuild.dng_ifds(raw, compression=7, tile_size=(8, 8))
    tiles = second_tile_broken.sub_ifds[0].find("TileOffsets").value.pieces
    tiles[1] = tiles[1][:40]
    not_utf8 = {"Make": dngbuild.Entry("Make", dngbuild.ASCII, b"Corvel \xff\xfe\x00")}
    return [
        write(b"II+\x00\x08\x00\x00\x00"),
        write(dngbuild.make_dng(raw)[:300]),
        write(second_tile_broken),
        write(dngbuild.make_dng(raw, ifd0_tags=not_utf8)),
        str(Path(write(b"")).with_name("missing.dng")),
    ]


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_failing_calls_leave_no_file_descriptor_or_memory(write):
    paths = failing_files(write)
    kinds = set()
    for path in paths:
        with pytest.raises((RuntimeError, UnicodeDecodeError)) as err:
            _dng.load_dng(path)
        kinds.add(str(err.value)[:20])
    assert len(kinds) == len(paths)  # each fails in its own way

    def fail_many(n):
        for i in range(n):
            try:
                _dng.load_dng(paths[i % len(paths)])
            except (RuntimeError, UnicodeDecodeError):
                pass

    fail_many(1000)  # warm-up: interpreter caches, allocator pools
    fds, rss = open_fds(), rss_bytes()
    fail_many(10_000)
    assert open_fds() == fds
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return  # ASan holds freed memory back (quarantine); LeakSanitizer covers the C++ side
    # A leak of the smallest thing a failing call allocates (an IFD entry
    # list, about 500 bytes) would add 5 MB.
    assert rss_bytes() - rss < 1 << 20
