"""Checks of the test helpers tests/dngbuild.py and tests/ljpeg_encode.py
against independent readers: tifffile for the TIFF/DNG structure, and the
lossless JPEG decoders that imagecodecs wraps for the encoded streams."""

import struct
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import dngbuild as db  # noqa: E402
import ljpeg_encode as lj  # noqa: E402
from dngbuild import (  # noqa: E402
    ASCII, BYTE, DOUBLE, FLOAT, IFD, LONG, RATIONAL, SBYTE, SHORT, SLONG,
    SRATIONAL, SSHORT, UNDEFINED, Entry, Ifd, Tag, build,
)

tifffile = pytest.importorskip("tifffile")
imagecodecs = pytest.importorskip("imagecodecs")

BYTEORDERS = ["<", ">"]

# imagecodecs decoders that read SOF3 streams: liblj92, jpegsof3, libjpeg-turbo
DECODERS = [
    getattr(imagecodecs, fn)
    for codec, fn in [("LJPEG", "ljpeg_decode"), ("JPEGSOF3", "jpegsof3_decode"), ("JPEG8", "jpeg8_decode")]
    if getattr(imagecodecs, codec).available
]


def read_tiff(tmp_path, data: bytes):
    path = tmp_path / "file.tif"
    path.write_bytes(data)
    return tifffile.TiffFile(path)


def raw_directory(data: bytes, offset: int, bo: str):
    """[(tag, type, count, 4-byte word)], next offset: the directory as stored."""
    (n,) = struct.unpack_from(bo + "H", data, offset)
    entries = [struct.unpack_from(bo + "HHI4s", data, offset + 2 + 12 * k) for k in range(n)]
    (nxt,) = struct.unpack_from(bo + "I", data, offset + 2 + 12 * n)
    return entries, nxt


def decoded(stream: bytes, shape) -> list[np.ndarray]:
    assert DECODERS, "no SOF3-capable decoder in imagecodecs"
    return [np.asarray(decode(stream)).reshape(shape) for decode in DECODERS]


# ----------------------------------------------------------------------------
# TIFF structure

# (type, value given, value as tifffile returns it)
VALUES = [
    (BYTE, [1, 2, 255], b"\x01\x02\xff"),
    (ASCII, "Corvel", "Corvel"),
    (SHORT, 4095, 4095),
    (SHORT, [1, 2], (1, 2)),
    (SHORT, [1, 2, 65535], (1, 2, 65535)),
    (LONG, 0xDEADBEEF, 0xDEADBEEF),
    (LONG, [7, 8, 9], (7, 8, 9)),
    (RATIONAL, (3, 0), (3, 0)),
    (RATIONAL, [(1, 2), 0.25], (1, 2, 1, 4)),
    (SBYTE, [-1, 5], (-1, 5)),
    (UNDEFINED, b"\x00\xffabc", b"\x00\xffabc"),
    (SSHORT, [-2, 3, -4], (-2, 3, -4)),
    (SLONG, -5, -5),
    (SRATIONAL, [(-1, 2), (1, -4)], (-1, 2, 1, -4)),
    (FLOAT, [1.5, -2.0], (1.5, -2.0)),
    (DOUBLE, 1.0, 1.0),
    (DOUBLE, [0.5, -3.25, 1e300], (0.5, -3.25, 1e300)),
]


@pytest.mark.parametrize("bo", BYTEORDERS)
def test_values_of_every_type_read_back(tmp_path, bo):
    entries = [Entry(65000 + i, t, v) for i, (t, v, _) in enumerate(VALUES)]
    with read_tiff(tmp_path, build(Ifd(entries), bo)) as tif:
        page = tif.pages[0]
        directory_end = 8 + 2 + 12 * len(entries) + 4
        for i, (t, _, expected) in enumerate(VALUES):
            tag = page.tags[65000 + i]
            assert (tag.dtype, tag.value) == (t, expected), (t, expected)
            if tag.count * db.type_size(t) <= 4:
                assert tag.valueoffset == tag.offset + 8
            else:
                assert tag.valueoffset >= directory_end and tag.valueoffset % 2 == 0


@pytest.mark.parametrize("sort", [False, True])
def test_entries_keep_their_order_and_duplicates_unless_sorted(tmp_path, sort):
    entries = [Entry(300, SHORT, 1), Entry(Tag.ImageWidth, LONG, 8), Entry(300, LONG, 2), Entry("Make", ASCII, "x")]
    with read_tiff(tmp_path, build(Ifd(entries, sort=sort))) as tif:
        tags = list(tif.pages[0].tags.values())
    got = [(t.code, t.value) for t in tags]
    expected = [(300, 1), (256, 8), (300, 2), (271, "x")]
    assert got == (sorted(expected, key=lambda e: e[0]) if sort else expected)


@pytest.mark.parametrize("bo", BYTEORDERS)
def test_hostile_entries_are_written_exactly(bo):
    ifd0 = Ifd([
        Entry(65001, 0, b"abcdefgh"),                 # invalid type, data out of line
        Entry(65002, 99, b"xy"),                      # invalid type, inline
        Entry(65003, LONG, [1, 2], count=0),          # count lies low
        Entry(65004, SHORT, 7, count=0xFFFFFFFF),     # count lies high
        Entry(65005, LONG, [5, 6, 7], word=0x7FFFFFF0),  # points past the end
        Entry(65006, SHORT),                          # no values
    ], next_offset=0x12345678)
    data = build(ifd0, bo)
    entries, nxt = raw_directory(data, 8, bo)
    u32 = lambda word: struct.unpack(bo + "I", word)[0]  # noqa: E731
    (t1, y1, c1, w1), (t2, y2, c2, w2), (_, _, c3, w3), (_, _, c4, w4), (_, _, _, w5), (_, _, c6, _) = entries
    assert (t1, y1, c1) == (65001, 0, 8) and data[u32(w1):u32(w1) + 8] == b"abcdefgh"
    assert (t2, y2, c2, w2) == (65002, 99, 2, b"xy\0\0")
    assert c3 == 0 and data[u32(w3):u32(w3) + 8] == struct.pack(bo + "II", 1, 2)
    assert c4 == 0xFFFFFFFF and w4 == struct.pack(bo + "H", 7) + b"\0\0"
    assert u32(w5) == 0x7FFFFFF0 and struct.pack(bo + "III", 5, 6, 7) not in data
    assert c6 == 0
    assert nxt == 0x12345678


@pytest.mark.parametrize("bo", BYTEORDERS)
@pytest.mark.parametrize("sub_ifd_type", [LONG, IFD])
def test_directory_tree(tmp_path, bo, sub_ifd_type):
    subs = [Ifd([Entry(Tag.ImageWidth, LONG, 100 + i), Entry(Tag.ImageLength, LONG, 1)]) for i in range(3)]
    ifd0 = Ifd(
        [Entry(Tag.ImageWidth, LONG, 1), Entry(Tag.SubIFDs, sub_ifd_type, None), Entry(Tag.ImageLength, LONG, 1)],
        sub_ifds=subs,
        exif=Ifd([Entry("ISOSpeedRatings", SHORT, 400), Entry("FNumber", RATIONAL, (28, 10))]),
        next=Ifd([Entry(Tag.ImageWidth, LONG, 2)], next=Ifd([Entry(Tag.ImageWidth, LONG, 3)])),
    )
    data = build(ifd0, bo)
    with read_tiff(tmp_path, data) as tif:
        assert tif.byteorder == bo
        page0 = tif.pages[0]
        assert [t.code for t in page0.tags.values()] == [256, 330, 257, 34665]  # placeholder kept in place
        assert page0.tags[330].dtype == sub_ifd_type
        assert [p.imagewidth for p in page0.pages] == [100, 101, 102]
        assert page0.tags["ExifTag"].value == {"ISOSpeedRatings": 400, "FNumber": (28, 10)}
        assert [p.tags[256].value for p in tif.pages] == [1, 2, 3]
    _, nxt = raw_directory(data, raw_directory(data, 8, bo)[1], bo)
    assert raw_directory(data, nxt, bo)[1] == 0


@pytest.mark.parametrize("bo", BYTEORDERS)
def test_gps_directory(tmp_path, bo):
    gps = Ifd([Entry(db.GpsTag.GPSLatitudeRef, ASCII, "S"),
               Entry(db.GpsTag.GPSLatitude, RATIONAL, [(33, 1), (7, 1), (305, 10)])])
    ifd0 = Ifd([Entry(Tag.ImageWidth, LONG, 1), Entry(Tag.GPSInfo, LONG, None)],
               exif=Ifd([Entry("ISOSpeedRatings", SHORT, 400)]), gps=gps)
    with read_tiff(tmp_path, build(ifd0, bo)) as tif:
        page0 = tif.pages[0]
        assert [t.code for t in page0.tags.values()] == [256, 34853, 34665]  # placeholder kept in place
        assert page0.tags["GPSTag"].value == {"GPSLatitudeRef": "S", "GPSLatitude": (33, 1, 7, 1, 305, 10)}
    # Without a GPS directory the entry keeps no values, as any other.
    data = build(Ifd([Entry(Tag.GPSInfo, LONG, None)]), bo)
    assert raw_directory(data, 8, bo)[0] == [(34853, LONG, 0, bytes(4))]


def gray16(shape, seed=0, bits=16):
    return np.random.default_rng(seed).integers(0, 1 << bits, shape, dtype=np.uint16)


def minimal_image_ifd(image, data_entries):
    h, w = image.shape[:2]
    return Ifd([
        Entry(Tag.ImageWidth, LONG, w), Entry(Tag.ImageLength, LONG, h),
        Entry(Tag.BitsPerSample, SHORT, 16), Entry(Tag.Compression, SHORT, 1),
        Entry(Tag.PhotometricInterpretation, SHORT, 1), Entry(Tag.SamplesPerPixel, SHORT, 1),
        *data_entries,
    ], sort=True)


@pytest.mark.parametrize("bo", BYTEORDERS)
@pytest.mark.parametrize("rows_per_strip", [None, 7, 1])
@pytest.mark.parametrize("offset_type", [SHORT, LONG])
def test_uncompressed_strips_hold_the_array(tmp_path, bo, rows_per_strip, offset_type):
    image = gray16((20, 24))
    entries = db.strips(image, rows_per_strip, offset_type=offset_type, count_type=offset_type)
    data = build(minimal_image_ifd(image, entries), bo)
    with read_tiff(tmp_path, data) as tif:
        page = tif.pages[0]
        assert page.tags["StripOffsets"].dtype == offset_type
        assert np.array_equal(page.asarray(), image)
        offsets, counts = page.dataoffsets, page.databytecounts
    rps = rows_per_strip or 20
    assert len(offsets) == -(-20 // rps)
    stored = b"".join(data[o:o + n] for o, n in zip(offsets, counts))
    assert np.array_equal(np.frombuffer(stored, bo + "u2").reshape(image.shape), image)


@pytest.mark.parametrize("pad", ["replicate", "zero"])
def test_uncompressed_tiles_pad_edge_tiles(tmp_path, pad):
    image = gray16((21, 35))
    entries = db.tiles(image, 16, 16, compression=1, pad=pad)
    with read_tiff(tmp_path, build(minimal_image_ifd(image, entries), ">")) as tif:
        page = tif.pages[0]
        assert np.array_equal(page.asarray(), image)
        fh = tif.filehandle
        fh.seek(page.dataoffsets[-1])
        last = np.frombuffer(fh.read(page.databytecounts[-1]), ">u2").reshape(16, 16)
    mode = "edge" if pad == "replicate" else "constant"
    assert np.array_equal(last, np.pad(image[16:, 32:], ((0, 11), (0, 13)), mode=mode))


# frame shape (Y, X, Nf) of a 16 x 32 tile with S samples per pixel
FRAME_SHAPES = {"nf1": lambda s: (16, 32, s), "nf2": lambda s: (16, 16, 2 * s), "rows2": lambda s: (8, 64, s)}


@pytest.mark.parametrize("layout, samples", [("nf1", 1), ("nf2", 1), ("rows2", 1), ("nf1", 3), ("rows2", 3)])
@pytest.mark.parametrize("pad", ["replicate", "zero"])
def test_ljpeg_tiles_in_each_layout(layout, pad, samples):
    image = gray16((40, 70) if samples == 1 else (40, 70, samples), bits=12)
    entries = db.tiles(image, 32, 16, precision=12, layout=layout, pad=pad)
    streams = entries[2].value.pieces
    assert len(streams) == 3 * 3
    mode = "edge" if pad == "replicate" else "constant"
    padded = np.pad(image, ((0, 8), (0, 26)) + ((0, 0),) * (image.ndim - 2), mode=mode)
    for i, stream in enumerate(streams):
        r, c = divmod(i, 3)
        tile = padded[16 * r:16 * r + 16, 32 * c:32 * c + 32].reshape(16, 32, samples)
        for frame in decoded(stream, FRAME_SHAPES[layout](samples)):
            assert np.array_equal(lj.from_frame(frame, layout, samples), tile)
    assert entries[3].value == [len(s) for s in streams]


# ----------------------------------------------------------------------------
# Whole DNG files


def check_dng_metadata(page0, raw_page, raw, bps):
    tags = page0.tags
    assert tags["DNGVersion"].value == b"\x01\x04\x00\x00"
    assert (tags["Make"].value, tags["Model"].value) == ("Corvel", "Testcam 1")
    assert tags["UniqueCameraModel"].value == "Corvel Testcam 1"
    assert tags["ColorMatrix1"].dtype == SRATIONAL and len(tags["ColorMatrix1"].value) == 18
    assert tags["ColorMatrix1"].value[2:4] == (-2500, 10000)
    assert tags["AsShotNeutral"].value == (500, 1000, 1000, 1000, 700, 1000)
    assert (tags["CalibrationIlluminant1"].value, tags["CalibrationIlluminant2"].value) == (17, 21)
    assert tags["BaselineExposure"].value == (1, 4)
    assert tags["ExifTag"].value == {"ExposureTime": (1, 125), "FNumber": (28, 10),
                                     "ISOSpeedRatings": 200, "FocalLength": (50, 1)}
    h, w = raw.shape[:2]
    rt = raw_page.tags
    assert rt["NewSubfileType"].value == 0
    assert rt["ActiveArea"].value == (0, 0, h, w)
    assert rt["DefaultCropOrigin"].value == (0, 1, 0, 1)
    assert rt["DefaultCropSize"].value == (w, 1, h, 1)
    assert rt["WhiteLevel"].value in ((1 << bps) - 1, ((1 << bps) - 1,) * 3)
    assert np.array_equal(raw_page.asarray(), raw)


DNG_VARIANTS = [
    dict(compression=1),
    dict(compression=1, rows_per_strip=5),
    dict(compression=7, tile_size=(32, 32)),
    dict(compression=7, tile_size=(32, 32), layout="rows2", predictor=6),
    dict(compression=7, rows_per_strip=16, predictor=4),
]


@pytest.mark.parametrize("bo", BYTEORDERS)
@pytest.mark.parametrize("variant", DNG_VARIANTS, ids=lambda v: "-".join(f"{k}{v[k]}" for k in v))
def test_make_dng_cfa(tmp_path, bo, variant):
    bps = 14 if variant["compression"] == 7 else 16  # uncompressed: 16-bit words only
    raw = gray16((45, 70), bits=bps)
    with read_tiff(tmp_path, db.make_dng(raw, bo, bits_per_sample=bps, **variant)) as tif:
        page0 = tif.pages[0]
        assert tif.byteorder == bo and page0.is_dng
        assert page0.photometric == 2 and page0.shape == (12, 16, 3)  # thumbnail
        (raw_page,) = page0.pages
        rt = raw_page.tags
        assert rt["PhotometricInterpretation"].value == 32803
        assert rt["Compression"].value == variant["compression"]
        assert rt["CFARepeatPatternDim"].value == (2, 2)
        assert rt["CFAPattern"].value == b"\x00\x01\x01\x02"
        assert rt["BitsPerSample"].value == bps
        assert raw_page.is_tiled == ("tile_size" in variant)
        check_dng_metadata(page0, raw_page, raw, bps)


@pytest.mark.parametrize("bo", BYTEORDERS)
@pytest.mark.parametrize("compression", [1, 7])
def test_make_dng_linear_raw(tmp_path, bo, compression):
    raw = gray16((40, 50, 3))
    tile = (32, 16) if compression == 7 else None
    with read_tiff(tmp_path, db.make_dng(raw, bo, compression=compression, tile_size=tile)) as tif:
        page0 = tif.pages[0]
        (raw_page,) = page0.pages
        rt = raw_page.tags
        assert rt["PhotometricInterpretation"].value == 34892
        assert (rt["SamplesPerPixel"].value, rt["BitsPerSample"].value) == (3, (16, 16, 16))
        assert rt["BlackLevel"].value == (0, 0, 0)
        assert "CFAPattern" not in rt and "CFARepeatPatternDim" not in rt
        check_dng_metadata(page0, raw_page, raw, 16)


def test_make_dng_overrides_and_placement(tmp_path):
    raw = gray16((16, 20))
    data = db.make_dng(
        raw,
        preview="before",
        exif=False,
        thumbnail=False,
        ifd0_tags={"Make": None, "Model": "Other", 50000: Entry(50000, DOUBLE, [1.0, 2.0])},
        raw_tags={"NewSubfileType": 1, "WhiteLevel": Entry("WhiteLevel", LONG, 1023), "ActiveArea": None},
    )
    with read_tiff(tmp_path, data) as tif:
        page0 = tif.pages[0]
        tags = page0.tags
        assert "Make" not in tags and "ExifTag" not in tags and "ImageWidth" not in tags
        assert tags["Model"].value == "Other" and tags[50000].value == (1.0, 2.0)
        preview, raw_page = page0.pages
        assert preview.photometric == 2 and preview.tags["NewSubfileType"].value == 1
        rt = raw_page.tags
        assert rt["NewSubfileType"].value == 1 and "ActiveArea" not in rt
        assert (rt["WhiteLevel"].dtype, rt["WhiteLevel"].value) == (LONG, 1023)
        assert [t.code for t in rt.values()] == sorted(t.code for t in rt.values())
        assert np.array_equal(raw_page.asarray(), raw)


def test_make_dng_raw_in_ifd0(tmp_path):
    raw = gray16((16, 20))
    with read_tiff(tmp_path, db.make_dng(raw, ">", raw_in_ifd0=True)) as tif:
        page0 = tif.pages[0]
        assert "SubIFDs" not in page0.tags
        assert page0.tags["PhotometricInterpretation"].value == 32803
        assert page0.tags["DNGVersion"].value == b"\x01\x04\x00\x00"
        assert np.array_equal(page0.asarray(), raw)


def test_dng_ifds_can_be_edited_before_building(tmp_path):
    ifd0 = db.dng_ifds(gray16((8, 8)))
    raw_ifd = ifd0.sub_ifds[0]
    raw_ifd.sort = False
    raw_ifd.entries.insert(0, Entry(Tag.WhiteLevel, SHORT, 7))  # duplicate, first in file order
    with read_tiff(tmp_path, build(ifd0, "<")) as tif:
        levels = tif.pages[0].pages[0].tags.getall(Tag.WhiteLevel)
    assert [t.value for t in levels] == [7, 65535]


# ----------------------------------------------------------------------------
# Lossless JPEG streams


def test_imagecodecs_decodes_sof3():
    assert DECODERS


def sample_image(shape, precision, seed):
    """Smooth ramps with noise and a few full-scale jumps."""
    rng = np.random.default_rng(seed)
    top = (1 << precision) - 1
    y, x = np.indices(shape[:2])
    base = (x * 37 + y * 11)[..., None] + rng.integers(-40, 40, shape).reshape(*shape[:2], -1)
    img = np.clip(base + top // 3, 0, top)
    img.reshape(-1)[rng.integers(0, img.size, 10)] = top
    img.reshape(-1)[rng.integers(0, img.size, 10)] = 0
    return img.reshape(shape).astype(np.uint16)


@pytest.mark.parametrize("precision", [8, 12, 16])
@pytest.mark.parametrize("predictor", range(1, 8))
@pytest.mark.parametrize("nf", [1, 2, 3])
@pytest.mark.parametrize("point_transform", [0, 2])
def test_roundtrip(precision, predictor, nf, point_transform):
    img = sample_image((11, 17, nf), precision, seed=predictor * 10 + nf)
    stream = lj.encode_ljpeg(img, precision, predictor, point_transform)
    expected = (img >> point_transform) << point_transform
    for out in decoded(stream, img.shape):
        assert np.array_equal(out, expected)


@pytest.mark.parametrize("image", [
    np.full((5, 7), 4095, np.uint16),                       # one symbol only
    np.array([[3]], np.uint16),                             # one sample
    np.arange(40, dtype=np.uint16).reshape(1, 40) * 100,    # one line
    np.arange(40, dtype=np.uint16).reshape(40, 1) * 100,    # one column
], ids=["constant", "1x1", "row", "column"])
@pytest.mark.parametrize("tables", ["optimal", "default"])
def test_degenerate_images(image, tables):
    for out in decoded(lj.encode_ljpeg(image, 12, 1, tables=tables), image.shape):
        assert np.array_equal(out, image)


def image_from_differences(d: np.ndarray, precision: int) -> np.ndarray:
    """The image whose predictor-1 differences are d (modulo 2**16)."""
    d = d.astype(np.int64)
    first_col = (1 << (precision - 1)) + np.cumsum(d[:, 0])
    rows = first_col[:, None] + np.cumsum(np.concatenate([np.zeros_like(d[:, :1]), d[:, 1:]], axis=1), axis=1)
    return (rows & 0xFFFF).astype(np.uint16)


def dht_tables(stream: bytes) -> list[tuple[int, tuple, tuple]]:
    tables, pos = [], 2
    while stream[pos + 1] != 0xDA:
        length = int.from_bytes(stream[pos + 2:pos + 4], "big")
        if stream[pos + 1] == 0xC4:
            p = pos + 4
            while p < pos + 2 + length:
                bits = tuple(stream[p + 1:p + 17])
                tables.append((stream[p], bits, tuple(stream[p + 17:p + 17 + sum(bits)])))
                p += 17 + sum(bits)
        pos += 2 + length
    return tables


def test_length_limited_tables_and_category_16():
    # category k occurs 2**(16 - k) times: an unlimited code would need 17 bits
    cats = np.repeat(np.arange(17), [1 << (16 - k) for k in range(17)])
    diffs = np.where(cats == 0, 0, 1 << np.maximum(cats - 1, 0))  # 2**(k-1) has category k
    diffs[cats == 16] = 32768
    diffs = np.random.default_rng(1).permutation(diffs)[:131070].reshape(2, -1)
    img = image_from_differences(diffs, 16)
    stream = lj.encode_ljpeg(img, 16)
    ((tcth, bits, values),) = dht_tables(stream)
    assert tcth == 0 and sorted(values) == list(range(17))
    assert bits[15] > 0  # 16-bit codes in use
    assert sum(b / 2 ** (n + 1) for n, b in enumerate(bits)) < 1  # the all-ones code stays free
    for out in decoded(stream, img.shape):
        assert np.array_equal(out, img)


def jpeg_segments(stream: bytes):
    """[(marker, payload)] up to and including SOS, and the rest."""
    segs, pos = [], 2
    while True:
        marker = stream[pos + 1]
        length = int.from_bytes(stream[pos + 2:pos + 4], "big")
        segs.append((marker, stream[pos + 4:pos + 2 + length]))
        pos += 2 + length
        if marker == 0xDA:
            return segs, stream[pos:]


@pytest.mark.parametrize("shared_table", [False, True])
def test_stream_headers(shared_table):
    img = sample_image((6, 9, 3), 14, seed=3)
    stream = lj.encode_ljpeg(img, 14, predictor=6, point_transform=3, component_ids=(5, 6, 7),
                             shared_table=shared_table, eoi=False, trailing=b"junk")
    assert stream[:2] == b"\xff\xd8"
    segs, rest = jpeg_segments(stream)
    assert [m for m, _ in segs] == [0xC3] + [0xC4] * (1 if shared_table else 3) + [0xDA]
    sof = segs[0][1]
    assert sof == bytes([14, 0, 6, 0, 9, 3, 5, 0x11, 0, 6, 0x11, 0, 7, 0x11, 0])
    tds = [0, 0, 0] if shared_table else [0, 1, 2]
    assert [t[0] for t in dht_tables(stream)] == sorted(set(tds))
    assert segs[-1][1] == bytes([3, 5, tds[0] << 4, 6, tds[1] << 4, 7, tds[2] << 4, 6, 0, 3])
    scan = rest[:-4]
    assert rest.endswith(b"junk") and not scan.endswith(b"\xff\xd9")
    stuffed = [scan[i + 1] for i in range(len(scan) - 1) if scan[i] == 0xFF]
    assert set(stuffed) <= {0} and scan[-1] != 0xFF


def test_custom_tables():
    table = ((0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), (0, 1))  # categories 0 and 1
    with pytest.raises(ValueError):
        lj.encode_ljpeg(np.array([[100, 101]], np.uint16), 8, tables=table)  # 100 - 128: category 5
    img = np.array([[129, 128, 129, 129]], np.uint16)  # differences 1, -1, 1, 0
    stream = lj.encode_ljpeg(img, 8, tables=table)
    assert dht_tables(stream) == [(0, *table)]
    for out in decoded(stream, img.shape):
        assert np.array_equal(out, img)
