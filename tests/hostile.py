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


def uncovered_image(side: int, bad_rect: bool = False, byteorder: str = "<") -> bytes:
    """A side x side 16-bit CFA image, camera matrices and all, whose strip
    tags list no strip (under 1 kB); with `bad_rect`, a FixBadPixelsList
    opcode marks one rectangle of it bad, which develop() then mends."""
    import dngbuild

    raw_tags = {}
    if bad_rect:
        params = dngbuild.bad_pixels_list_params(0, rects=[(10, 10, side - 10, side - 10)])
        raw_tags = dngbuild.opcode_tags(
            {1: dngbuild.opcode_list([dngbuild.opcode(dngbuild.Op.FixBadPixelsList, params)])})
    tree = dngbuild.dng_ifds(np.zeros((16, 16), np.uint16), thumbnail=False, raw_tags=raw_tags)
    raw = tree.sub_ifds[0]
    raw.drop("ActiveArea", "DefaultCropOrigin", "DefaultCropSize", "RowsPerStrip")
    raw.set("ImageWidth", side, LONG).set("ImageLength", side, LONG)
    raw.set("StripOffsets", [], LONG).set("StripByteCounts", [], LONG)
    return build(tree, byteorder)


# ----------------------------------------------------------------------------
# Lossy codings: pieces whose decoded size the tile fixes, not the stream

LOSSY_JPEG = 34892
JPEG_XL = 52546


def lossy_tile_dng(width: int, height: int, compression: int, tile: tuple[int, int],
                   streams: list[bytes], spp: int = 1, byteorder: str = "<") -> bytes:
    """A width x height image (LinearRaw when spp > 1) of tiles (width,
    length) holding the given streams."""
    tw, tl = tile
    pieces = [Entry("TileWidth", LONG, tw), Entry("TileLength", LONG, tl),
              Entry("TileOffsets", LONG, Chunks(streams)),
              Entry("TileByteCounts", LONG, Chunks(streams).byte_counts())]
    ifd = raw_ifd(width, height, compression, pieces, spp, 32803 if spp == 1 else 34892)
    ifd.set("BitsPerSample", [8] * spp)
    return dng(ifd, byteorder)


def flat_jxl(side: int, channels: int = 1) -> bytes:
    """A lossless JPEG XL stream of a flat side x side image: a few hundred
    bytes that decode to side^2 x channels samples."""
    import imagecodecs

    shape = (side, side) if channels == 1 else (side, side, channels)
    return imagecodecs.jpegxl_encode(np.zeros(shape, np.uint8), lossless=True, effort=1)


def flat_jpeg(side: int, channels: int = 1) -> bytes:
    """A baseline JPEG of a flat side x side image."""
    import imagecodecs

    shape = (side, side) if channels == 1 else (side, side, channels)
    return imagecodecs.jpeg8_encode(np.zeros(shape, np.uint8), level=90)


def dense_flat_jpeg(side: int, components: int = 3) -> bytes:
    """A baseline JPEG of a flat side x side image coded as densely as
    baseline coding goes, as libjpeg's optimised tables code a flat image:
    one-bit codes for DC category 0 and for the end of block, so two bits a
    block, all of them 0; three components (ids 1 to 3: YCbCr) at 4:2:0.
    That is 512 decoded samples a byte for three components, 256 for one."""
    def segment(marker: int, payload: bytes) -> bytes:
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    ids = list(range(1, components + 1))
    sampling = [0x22 if components == 3 and i == 1 else 0x11 for i in ids]
    mcu = 16 if components == 3 else 8
    blocks = 6 if components == 3 else components  # blocks of one MCU
    mcus = (-(-side // mcu)) ** 2
    out = bytearray(b"\xff\xd8")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC0, struct.pack(">BHHB", 8, side, side, components)
                   + b"".join(bytes([i, f, 0]) for i, f in zip(ids, sampling)))
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC: category 0 is "0"
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")  # AC: end of block is "0"
    out += segment(0xDA, bytes([components]) + b"".join(bytes([i, 0x00]) for i in ids)
                   + bytes([0, 63, 0]))
    out += bytes(-(-mcus * blocks * 2 // 8))
    return bytes(out + b"\xff\xd9")


def flat_tile_image(side: int, compression: int, channels: int, byteorder: str = "<") -> bytes:
    """A side x side image in one flat tile as big as the image: JPEG XL
    (lossless, the smallest stream) or lossy JPEG (dense_flat_jpeg)."""
    stream = (flat_jxl(side, channels) if compression == JPEG_XL
              else dense_flat_jpeg(side, channels))
    return lossy_tile_dng(side, side, compression, (side, side), [stream], spp=channels,
                          byteorder=byteorder)


def jpeg_claiming(width: int, height: int) -> bytes:
    """A 16 x 16 baseline JPEG whose frame header claims width x height."""
    stream = bytearray(flat_jpeg(16))
    sof = stream.index(b"\xff\xc0")
    struct.pack_into(">HH", stream, sof + 5, height, width)
    return bytes(stream)


class _Bits:
    """Bits written least significant first, as JPEG XL headers are."""

    def __init__(self) -> None:
        self.value, self.count = 0, 0

    def put(self, value: int, bits: int) -> None:
        self.value |= value << self.count
        self.count += bits

    def bytes(self) -> bytes:
        return self.value.to_bytes((self.count + 7) // 8 + 8, "little")


def jxl_claiming(width: int, height: int) -> bytes:
    """The start of a JPEG XL codestream whose size header claims width x
    height (default image metadata), and nothing after it."""
    bits = _Bits()
    bits.put(0, 1)  # not a small image
    for extent in (height, None, width):
        if extent is None:
            bits.put(0, 3)  # no aspect ratio: the width follows
            continue
        bits.put(3, 2)  # U32 selector 3: 30 bits of extent - 1
        bits.put(extent - 1, 30)
    bits.put(1, 1)  # all_default image metadata
    return b"\xff\x0a" + bits.bytes()


def progressive_jpeg(side: int, components: int = 3) -> bytes:
    """A valid progressive JPEG of a flat side x side image with the most
    scans its coefficients allow: the DC coefficients first at point
    transform 13 and refined a bit at a time, then every AC coefficient of
    every component in a band of its own, at 13 and refined down to 0. Three
    components make 2,660 scans, each a pass over every block."""
    blocks_across = -(-side // 8)
    blocks = blocks_across * blocks_across

    def segment(marker: int, payload: bytes) -> bytes:
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    ids = list(range(1, components + 1))
    out = bytearray(b"\xff\xd8")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, side, side, components)
                   + b"".join(bytes([i, 0x11, 0]) for i in ids))
    # DC: category 0 is the one code, 0. AC: the end-of-band runs EOB0 to
    # EOB14, four-bit codes.
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xC4, b"\x10" + bytes([0, 0, 0, 15] + [0] * 12)
                   + bytes(r << 4 for r in range(15)))

    def scan(scan_ids: list[int], ss: int, se: int, ah: int, al: int, data: bytes) -> None:
        header = bytes([len(scan_ids)]) + b"".join(bytes([i, 0x00]) for i in scan_ids)
        out.extend(segment(0xDA, header + bytes([ss, se, ah << 4 | al])))
        out.extend(data.replace(b"\xff", b"\xff\x00"))

    def packed(bit_string: str) -> bytes:
        bit_string += "1" * (-len(bit_string) % 8)
        return int(bit_string, 2).to_bytes(len(bit_string) // 8, "big") if bit_string else b""

    def eob_runs(total: int) -> bytes:
        bit_string = ""
        while total:
            run = min(total, 32767)
            n = run.bit_length() - 1
            bit_string += format(n, "04b") + (format(run - (1 << n), f"0{n}b") if n else "")
            total -= run
        return packed(bit_string)

    scan(ids, 0, 0, 0, 13, packed("0" * blocks * components))
    for al in range(12, -1, -1):
        scan(ids, 0, 0, al + 1, al, packed("0" * blocks * components))
    runs = eob_runs(blocks)
    for i in ids:
        for k in range(1, 64):
            scan([i], k, k, 0, 13, runs)
            for al in range(12, -1, -1):
                scan([i], k, k, al + 1, al, runs)
    return bytes(out + b"\xff\xd9")
