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
from pathlib import Path

import dngbuild
import dnglayouts
import hostile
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
    r"Missing StripOffsets or StripByteCounts",
    r"Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts",
    r"Raw image has more samples than the file can hold: \d+",
    r"Tile or strip byte counts add up to more than the file size: \d+",
    r"SubIFDs add up to more than the file size: \d+",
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
    # One directory of 60 entries listed 200 times.
    (lambda: hostile.repeated_subifds(60, 200), "SubIFDs add up to more than the file size: 2178"),
    # One 16 x 16 tile listed 400 times.
    (lambda: hostile.repeated_tiles(400, 16),
     "Tile or strip byte counts add up to more than the file size: 4176"),
], ids=["uncompressed-strip-inside", "uncompressed-strip-beyond", "ljpeg-image",
        "repeated-subifds", "repeated-tiles"])
def test_small_files_claiming_huge_images_are_refused(write, make, message):
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng(write(make()))
    assert str(err.value) == message


def test_lossless_jpeg_frame_larger_than_its_stream_is_refused(write):
    # A 4096 x 4096 frame from a stream of about 1 KB: 32 MB of samples made
    # from zero bits. (65535 x 65535 x 4 would be 34 GB.)
    with pytest.raises(RuntimeError, match="^LJPEG frame has more samples than its stream has bits$"):
        _dng.load_dng(write(hostile.ljpeg_frame_bomb(1, side=4096)))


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
