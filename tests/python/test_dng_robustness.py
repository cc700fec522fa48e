"""Hostile files through the dng package. Whatever a file holds, dng.load
from a path or from a BytesIO ends in a result or in a documented exception:
FormatError or UnsupportedError (both DngError) with a message of the parser
or the decoder, OSError for a path, MemoryError; never a crash, a hang or an
undocumented message, and the same outcome from either source. Failing calls
from file objects leave no descriptor and no memory behind.

The layouts are those only dng reads (tests/dnglayouts.py wide_layouts: the
raw image in IFD0, packed samples in strips and tiles, both byte orders);
test_robustness.py sweeps _dng's layouts and test_dng_package.py holds dng to
_dng's outcomes on those.
"""

from __future__ import annotations

import io
import os
import random
import re
from pathlib import Path

import dngbuild
import dnglayouts
import numpy as np
import pytest
import test_robustness as rob

import dng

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
FORMAT_MESSAGES = [m for m in rob.MESSAGES if m not in EXACT_ONLY] + [
    r"No CFA or LinearRaw image found in IFD0 or its SubIFDs",
    r"Uncompressed strip or tile is shorter than its rows: piece \d+",
    r"Tiles are far larger than the image: \d+x\d+",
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
    # field types and sample counts (src/dng/messages.hpp)
    r"Tag (?:\w+ \(\d+\)|\d+) has a type it cannot hold: (?:[A-Z]+|type \d+)",
    r"Tag (?:\w+ \(\d+\)|\d+) holds a value too large for it: \d+",
    r"CFA image must have SamplesPerPixel 1, not \d+",
    r"LinearRaw image must have SamplesPerPixel 1 to 4, not \d+",
]
UNSUPPORTED = re.compile("|".join(f"(?:{m})" for m in UNSUPPORTED_MESSAGES))
FORMAT = re.compile("|".join(f"(?:{m})" for m in FORMAT_MESSAGES), re.DOTALL)


def dng_outcome(source, **options):
    """The result of dng.load, or (exception class name, message) for a
    documented exception of the right class; anything else fails the test."""
    try:
        result = dng.load(source, **options)
    except dng.DngError as e:
        message = str(e)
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


def check_variants(name: str, data: bytes, tmp_path: Path) -> None:
    """Every cut and changed copy of a layout (test_robustness's variants),
    from a path and from a BytesIO: the same documented outcome; cut short,
    refused (every byte of these files is needed)."""
    rng = random.Random(name)
    path = tmp_path / "variant.dng"

    def both(variant: bytes):
        path.write_bytes(variant)
        from_path = dng_outcome(str(path))
        from_memory = dng_outcome(io.BytesIO(variant))
        assert rob.same(from_path, from_memory)
        return from_path

    first = both(data)
    for cut in rob.truncations(len(data), rng):
        assert isinstance(both(data[:cut]), tuple), f"cut to {cut} bytes, it loads"
    for variant in rob.flipped(data, rng, 30):
        both(variant)
    assert rob.same(both(data), first)


WIDE = dnglayouts.wide_layouts()


@pytest.mark.parametrize("name", list(WIDE))
def test_wide_layouts_cut_short_or_changed(name, tmp_path):
    data, raw = WIDE[name]
    np.testing.assert_array_equal(dng.load_raw(io.BytesIO(data)), raw)
    check_variants(name, data, tmp_path)


# ----------------------------------------------------------------------------
# Nothing left behind


def failing_files() -> list[bytes]:
    """Files that fail at different depths: the header, a directory cut
    short, a lossless JPEG tile after the array exists, a packed strip
    shorter than its rows (after the array exists, on a worker thread), and
    a Make that is not UTF-8 (after the whole parse)."""
    raw = np.arange(16 * 16, dtype=np.uint16).reshape(16, 16)
    second_tile_broken = dngbuild.dng_ifds(raw, compression=7, tile_size=(8, 8))
    tiles = second_tile_broken.sub_ifds[0].find("TileOffsets").value.pieces
    tiles[1] = tiles[1][:40]
    short_strip = dngbuild.dng_ifds(raw >> 4, raw_in_ifd0=True, packed=True, bits_per_sample=12,
                                    rows_per_strip=4)
    counts = short_strip.find("StripByteCounts")
    counts.value = [24 * 4] * 2 + [24 * 4 - 1] + [24 * 4]
    not_utf8 = {"Make": dngbuild.Entry("Make", dngbuild.ASCII, b"Corvel \xff\xfe\x00")}
    return [
        b"II+\x00\x08\x00\x00\x00",
        dngbuild.make_dng(raw)[:300],
        dngbuild.build(second_tile_broken),
        dngbuild.build(short_strip),
        dngbuild.make_dng(raw, ifd0_tags=not_utf8),
    ]


def test_failing_calls_from_file_objects_leave_no_descriptor_or_memory(tmp_path):
    datas = failing_files()
    kinds = set()
    for data in datas:
        with pytest.raises(dng.DngError) as err:
            dng.load(io.BytesIO(data), threads=2)
        kinds.add(str(err.value)[:20])
    assert len(kinds) == len(datas)  # each fails in its own way

    # Open files stay open across the calls: any descriptor the call takes
    # and keeps shows.
    files = []
    for k, data in enumerate(datas):
        path = tmp_path / f"failing{k}.dng"
        path.write_bytes(b"prefix" + data)
        files.append(path.open("rb"))
    buffers = [io.BytesIO(data) for data in datas]

    def fail_many(n):
        for i in range(n):
            if i % 2:
                source = files[i // 2 % len(files)]
                source.seek(6)
            else:
                source = buffers[i // 2 % len(buffers)]
                source.seek(0)
            try:
                dng.load(source, threads=2)
            except dng.DngError:
                pass

    try:
        fail_many(1000)  # warm-up: interpreter caches, allocator pools, the thread pool
        fds, rss = rob.open_fds(), rob.rss_bytes()
        fail_many(10_000)
        assert rob.open_fds() == fds
        for b in buffers:  # no buffer is still exported
            b.seek(0, io.SEEK_END)
            b.write(b"resizable")
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):
            assert rob.rss_bytes() - rss < 1 << 20
    finally:
        for f in files:
            f.close()
