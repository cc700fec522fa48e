"""Small hostile DNG files that claim far more than they hold, made with
dngbuild: images larger than their file, lossless JPEG frames larger than
their stream, one directory or one tile listed over and over.

Used by tests/python/test_robustness.py and fuzz/measure_bombs.py, which
measures what they cost.
"""

from __future__ import annotations

import struct

import numpy as np

import ljpeg_encode
from dngbuild import BYTE, LONG, SHORT, Chunks, Entry, Ifd, build


def raw_ifd(width: int, height: int, compression: int, pieces: list[Entry], spp: int = 1,
            photometric: int = 32803) -> Ifd:
    return Ifd([
        Entry("NewSubfileType", LONG, 0),
        Entry("ImageWidth", LONG, width),
        Entry("ImageLength", LONG, height),
        Entry("BitsPerSample", SHORT, 16),
        Entry("Compression", SHORT, compression),
        Entry("PhotometricInterpretation", SHORT, photometric),
        Entry("SamplesPerPixel", SHORT, spp),
        *pieces,
    ], sort=True)


def dng(raw: Ifd, byteorder: str = "<") -> bytes:
    return build(Ifd([Entry("DNGVersion", BYTE, [1, 4, 0, 0])], sub_ifds=[raw]), byteorder)


def uncompressed_bomb(inside: bool) -> bytes:
    """32000 x 32000 16-bit CFA in a SubIFD, one strip: inside the file (64
    bytes of it) or far beyond its end."""
    if inside:
        strip = [Entry("StripOffsets", LONG, Chunks([bytes(64)])), Entry("StripByteCounts", LONG, 64)]
    else:
        strip = [Entry("StripOffsets", LONG, 1 << 30), Entry("StripByteCounts", LONG, 2048000000)]
    return dng(raw_ifd(32000, 32000, 1, strip))


def zero_frame_stream(width: int, height: int, components: int, data_bytes: int = 900) -> bytes:
    """A lossless JPEG stream whose frame claims width x height x components
    samples, with one Huffman table (category 0 has the 1-bit code 0) and
    data_bytes of zero entropy-coded data: every sample decodes to 32768,
    from the data and then from the zero bits after it."""
    parts = ljpeg_encode
    ids = list(range(components))
    return (parts.SOI
            + parts.sof3_segment(16, height, width, ids)
            + parts.dht_segment([(0, (1,) + (0,) * 15, (0,))])
            + parts.sos_segment(ids, [0] * components, 1, 0)
            + bytes(data_bytes) + parts.EOI)


def ljpeg_frame_bomb(components: int, side: int = 65535) -> bytes:
    """A 256 x 256 tiled image whose one tile is a ~1 KB stream claiming a
    side x side frame of `components` components."""
    stream = zero_frame_stream(side, side, components)
    tile = [Entry("TileWidth", LONG, 256), Entry("TileLength", LONG, 256),
            Entry("TileOffsets", LONG, Chunks([stream])), Entry("TileByteCounts", LONG, len(stream))]
    return dng(raw_ifd(256, 256, 7, tile))


def ljpeg_image_bomb() -> bytes:
    """A 32000 x 32000 lossless JPEG image with one small valid 16 x 16 tile."""
    stream = ljpeg_encode.encode_ljpeg(np.zeros((16, 16), np.uint16), 12)
    tile = [Entry("TileWidth", LONG, 16), Entry("TileLength", LONG, 16),
            Entry("TileOffsets", LONG, Chunks([stream])), Entry("TileByteCounts", LONG, len(stream))]
    return dng(raw_ifd(32000, 32000, 7, tile))


def repeated_subifds(entries: int, offsets: int) -> bytes:
    """IFD0 lists `offsets` SubIFDs, all the same directory of `entries`
    entries (tag 1, which nothing reads)."""
    head = struct.pack("<2sHI", b"II", 42, 8)
    list_at = 8 + 2 + 12 + 4
    sub_at = list_at + 4 * offsets
    ifd0 = struct.pack("<HHHII", 1, 330, LONG, offsets, list_at) + struct.pack("<I", 0)
    sub = struct.pack("<H", entries) + struct.pack("<HHII", 1, SHORT, 1, 0) * entries + bytes(4)
    return head + ifd0 + struct.pack(f"<{offsets}I", *([sub_at] * offsets)) + sub


def list_subifd_again(data: bytes, times: int) -> bytes:
    """The little-endian file `data` with IFD0's one SubIFD listed `times`
    times: its SubIFDs entry points at a list appended to the file."""
    out = bytearray(data)
    ifd0 = struct.unpack_from("<I", out, 4)[0]
    count = struct.unpack_from("<H", out, ifd0)[0]
    for k in range(count):
        at = ifd0 + 2 + 12 * k
        tag, _, n, value = struct.unpack_from("<HHII", out, at)
        if tag == 330:
            assert n == 1
            list_at = len(out)
            out += struct.pack(f"<{times}I", *([value] * times))
            struct.pack_into("<II", out, at + 4, times, list_at)
            return bytes(out)
    raise ValueError("no SubIFDs entry in IFD0")


def noise_tile_stream(side: int = 128) -> bytes:
    """A side x side lossless JPEG tile of 12-bit noise."""
    rng = np.random.default_rng(1)
    return ljpeg_encode.encode_ljpeg(rng.integers(0, 4096, (side, side)), 12)


def repeated_tiles(pieces: int, side: int = 128, padded_to: int = 0) -> bytes:
    """A 2 side x 2 side tiled image (side x side tiles) whose TileOffsets
    list `pieces` entries, all the same valid tile of 12-bit noise (with
    zero bytes after its EOI up to `padded_to` bytes)."""
    stream = noise_tile_stream(side)
    stream += bytes(max(0, padded_to - len(stream)))
    tile = [Entry("TileWidth", LONG, side), Entry("TileLength", LONG, side),
            Entry("TileOffsets", LONG, 0), Entry("TileByteCounts", LONG, 0)]
    data = bytearray(dng(raw_ifd(2 * side, 2 * side, 7, tile)))
    # Point the two tile entries at lists of `pieces` values after the data.
    at = len(data)
    data += stream
    offsets_at = len(data)
    data += struct.pack(f"<{pieces}I", *([at] * pieces))
    counts_at = len(data)
    data += struct.pack(f"<{pieces}I", *([len(stream)] * pieces))
    for tag, where in ((324, offsets_at), (325, counts_at)):
        i = bytes(data).index(struct.pack("<HH", tag, LONG), 8)
        struct.pack_into("<II", data, i + 4, pieces, where)
    return bytes(data)
