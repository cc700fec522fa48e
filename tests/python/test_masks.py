"""Semantic masks (NewSubfileType 0x10004): DngFile.masks and DngFile.mask()
on made files in both byte orders, against the pixels that were encoded,
an independent JPEG decoder and the reference tool; the real iPhone header;
the refusals."""

import re
import struct
import subprocess

import numpy as np
import pytest

import dng
import dngbuild
from conftest import require_reference_tool, require_samples, unnamed
from dngbuild import Entry

IPHONE = "apple-iphone12pro-proraw-linearraw-ljpeg-tiled-mm-truncated.dng"
BYTE_ORDERS = ["<", ">"]


def ramp(height: int, width: int, bits: int = 8) -> np.ndarray:
    """Samples that differ between neighbours, so that a misplaced piece or
    a swapped byte shows."""
    y, x = np.mgrid[0:height, 0:width]
    values = (x * 11 + y * 7) % 256
    if bits == 16:
        return (values * 257 + x).astype(np.uint16)
    return values.astype(np.uint8)


def mask_file(masks, byteorder: str = "<", raw_shape=(32, 48)) -> bytes:
    """A LinearRaw DNG whose SubIFDs after the raw image are `masks`."""
    raw = np.full((*raw_shape, 3), 20000, np.uint16)
    ifd0 = dngbuild.dng_ifds(raw)
    ifd0.sub_ifds.extend(masks)
    return dngbuild.build(ifd0, byteorder)


def opened(data: bytes) -> dng.DngFile:
    return dng.DngFile(memoryview(data))


def decoded_by_opencv(mask: np.ndarray, options: dict) -> np.ndarray:
    """What OpenCV makes of the JPEG pieces that semantic_mask_ifd writes
    for these options, placed as the pieces lie."""
    cv2 = pytest.importorskip("cv2")
    ifd = dngbuild.semantic_mask_ifd(mask, **options)
    offsets = ifd.find("TileOffsets") or ifd.find("StripOffsets")
    h, w = mask.shape
    tw, th = options.get("tile_size") or (w, options.get("rows_per_strip") or h)
    across = -(-w // tw)
    out = np.zeros((-(-h // th) * th, across * tw), np.uint8)
    for i, stream in enumerate(offsets.value.pieces):
        piece = cv2.imdecode(np.frombuffer(stream, np.uint8), cv2.IMREAD_UNCHANGED)
        y, x = divmod(i, across)
        out[y * th:y * th + piece.shape[0], x * tw:x * tw + piece.shape[1]] = piece
    return out[:h, :w]


LOSSLESS = {
    "uncompressed 8-bit": (8, {}),
    "uncompressed 16-bit": (16, {}),
    "uncompressed 8-bit strips": (8, {"rows_per_strip": 5}),
    "uncompressed 16-bit tiles": (16, {"tile_size": (16, 16)}),
    "lossless JPEG 8-bit": (8, {"compression": 7}),
    "lossless JPEG 16-bit tiles": (16, {"compression": 7, "tile_size": (16, 16)}),
    "JPEG XL 8-bit tiles": (8, {"compression": 52546, "tile_size": (16, 16)}),
    "JPEG XL 16-bit": (16, {"compression": 52546}),
}
LOSSY = {
    "lossy JPEG": {"compression": 34892},
    "lossy JPEG tiles": {"compression": 34892, "tile_size": (16, 16)},
    "lossy JPEG strips": {"compression": 34892, "rows_per_strip": 8},
    "lossy JPEG under Compression 7": {"compression": 7, "dct": True},
}


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
@pytest.mark.parametrize("case", LOSSLESS)
def test_lossless_mask_is_what_was_encoded(case, byteorder):
    bits, options = LOSSLESS[case]
    mask = ramp(21, 37, bits)
    f = opened(mask_file([dngbuild.semantic_mask_ifd(mask, **options)], byteorder))
    got = f.mask(0)
    assert got.dtype == mask.dtype and got.shape == mask.shape
    np.testing.assert_array_equal(got, mask)
    assert f.masks[0].bits_per_sample == bits


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
@pytest.mark.parametrize("case", LOSSY)
def test_lossy_mask_decodes_as_opencv_does(case, byteorder):
    # 37 x 21: edge tiles and the last strip are partial.
    mask = ramp(21, 37)
    options = LOSSY[case]
    f = opened(mask_file([dngbuild.semantic_mask_ifd(mask, **options)], byteorder))
    got = f.mask(0)
    assert got.dtype == np.uint8
    np.testing.assert_array_equal(got, decoded_by_opencv(mask, options))
    assert np.abs(got.astype(int) - mask).mean() < 8  # and it is the picture


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
def test_masks_describe_their_directories(byteorder):
    sky = ramp(16, 24)
    skin = ramp(8, 10)
    xmp = dngbuild.mask_xmp()
    data = mask_file([
        dngbuild.semantic_mask_ifd(sky, xmp=xmp, compression=34892),
        dngbuild.semantic_mask_ifd(skin, name="urn:com:apple:photo:2020:aux:semanticskinmatte",
                                   instance_id="person 1", sub_area=(4, 6, 48, 32)),
        # A sub-area the mask does not fit in, and no name: read as absent.
        dngbuild.semantic_mask_ifd(skin, name=None, sub_area=(30, 0, 48, 32)),
    ], byteorder)
    f = opened(data)
    first, second, third = f.masks
    assert (first.index, first.ifd, first.name, first.instance_id, first.sub_area) == (
        0, "SubIFD 1", dngbuild.SKY_MATTE, None, None)
    assert first.xmp == xmp
    assert (first.width, first.height, first.compression, first.photometric,
            first.bits_per_sample, first.tiled) == (24, 16, 34892, 52527, 8, False)
    assert first.data_bytes == len(dngbuild.semantic_mask_ifd(
        sky, compression=34892).find("StripOffsets").value.pieces[0])
    assert (second.ifd, second.name, second.instance_id, second.sub_area, second.xmp) == (
        "SubIFD 2", "urn:com:apple:photo:2020:aux:semanticskinmatte", "person 1",
        (4, 6, 48, 32), None)
    assert (third.name, third.sub_area) == (None, None)
    # By name: the first of that name.
    np.testing.assert_array_equal(f.mask("urn:com:apple:photo:2020:aux:semanticskinmatte"), skin)
    np.testing.assert_array_equal(f.mask(-1), skin)
    with pytest.raises(IndexError, match="mask index 3 out of range: the file has 3"):
        f.mask(3)
    with pytest.raises(KeyError, match="no semantic mask named 'hair'"):
        f.mask("hair")
    with pytest.raises(AttributeError):
        first.name = "other"  # type: ignore[misc]
    assert opened(mask_file([])).masks == ()


def tool_verbose(path) -> str:
    tool = require_reference_tool()
    run = subprocess.run([str(tool), "-v", str(path)], capture_output=True, text=True, timeout=60)
    return run.stdout + run.stderr


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
def test_directory_fields_as_the_reference_reads_them(tmp_path, byteorder):
    path = tmp_path / "masks.dng"
    path.write_bytes(mask_file([
        dngbuild.semantic_mask_ifd(ramp(16, 24), instance_id="7", sub_area=(2, 3, 48, 32),
                                   xmp=dngbuild.mask_xmp()),
        dngbuild.semantic_mask_ifd(ramp(8, 8), name="urn:example:hair", compression=7),
    ], byteorder))
    text = tool_verbose(path)
    names = re.findall(r'^SemanticName: "(.*)"$', text, re.M)
    ids = re.findall(r'^SemanticInstanceID: "(.*)"$', text, re.M)
    areas = re.findall(r"^MaskSubArea: origin \(t=(\d+), l=(\d+)\), whole size \(w=(\d+), h=(\d+)\)",
                       text, re.M)
    xmp_counts = re.findall(r"^SemanticMaskXMP: Count = (\d+)", text, re.M)
    masks = dng.DngFile(path).masks
    assert [m.name for m in masks] == names
    assert [m.instance_id for m in masks if m.instance_id is not None] == ids
    assert [m.sub_area for m in masks if m.sub_area is not None] == [
        tuple(int(v) for v in a) for a in areas]
    assert [len(m.xmp.encode()) for m in masks if m.xmp is not None] == [int(n) for n in xmp_counts]


def tool_written_mask(tmp_path, data: bytes) -> dng.DngFile:
    """The DNG that the reference tool writes for `data` (-dng): it carries
    the semantic masks it read."""
    tool = require_reference_tool()
    source = tmp_path / "in.dng"
    source.write_bytes(data)
    subprocess.run([str(tool), "-dng", str(tmp_path / "out"), str(source)],
                   capture_output=True, timeout=60, check=True)
    return dng.DngFile(tmp_path / "out.dng")


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
@pytest.mark.parametrize("options", [{}, {"compression": 7, "tile_size": (16, 16)},
                                     {"rows_per_strip": 7}], ids=["uncompressed", "ljpeg", "strips"])
def test_pixels_as_the_reference_reads_them(tmp_path, options, byteorder):
    # A mask of the raw image's size: the tool writes it as it read it
    # (re-coded as lossless JPEG), not resampled.
    mask = ramp(32, 48)
    data = mask_file([dngbuild.semantic_mask_ifd(mask, **options)], byteorder)
    theirs = tool_written_mask(tmp_path, data)
    np.testing.assert_array_equal(opened(data).mask(0), theirs.mask(0))
    assert theirs.masks[0].name == dngbuild.SKY_MATTE


def test_lossy_jpeg_under_compression_7_as_the_reference_takes_it(tmp_path):
    # The tool reads such a mask as lossy JPEG: it writes it back as 34892
    # with the stream unchanged, which decodes to our pixels.
    mask = ramp(32, 48)
    data = mask_file([dngbuild.semantic_mask_ifd(mask, compression=7, dct=True)], ">")
    theirs = tool_written_mask(tmp_path, data)
    assert theirs.masks[0].compression == 34892
    np.testing.assert_array_equal(theirs.mask(0), opened(data).mask(0))


@pytest.mark.parametrize("byteorder", BYTE_ORDERS)
def test_truncated_file_lists_its_masks(byteorder):
    mask = ramp(16, 24)
    data = mask_file([dngbuild.semantic_mask_ifd(mask, xmp=dngbuild.mask_xmp(), compression=34892,
                                                 instance_id="1")], byteorder)
    whole = opened(data)
    strip = whole.ifd(whole.masks[0].ifd).entry(dngbuild.Tag.StripOffsets).value
    cut = data[:strip + whole.masks[0].data_bytes // 2]
    f = opened(cut)
    assert f.masks == whole.masks and f.masks[0].xmp == whole.masks[0].xmp
    with pytest.raises(dng.FormatError, match="^File is truncated: piece 0 at offset"):
        f.mask(0)


def refused(ifd, byteorder="<"):
    with pytest.raises(dng.DngError) as caught:
        opened(mask_file([ifd], byteorder)).mask(0)
    return caught.type, unnamed(caught.value)


@pytest.mark.parametrize("change, kind, message", [
    ({"Compression": 8}, dng.UnsupportedError,
     "Unsupported semantic mask compression: 8 (Deflate)"),
    ({"SamplesPerPixel": 3}, dng.UnsupportedError,
     "Unsupported semantic mask: only one sample a pixel is read; samples per pixel 3"),
    ({"BitsPerSample": 12}, dng.UnsupportedError,
     "Unsupported semantic mask: only 8-bit samples (and 16-bit ones, not as lossy JPEG) are "
     "read; bits per sample 12"),
    ({"ImageWidth": 40000, "ImageLength": 40000}, dng.FormatError,
     "Semantic mask has more pixels than the file can hold: 40000x40000"),
    ({"StripByteCounts": 100}, dng.FormatError,
     "Uncompressed semantic mask strip or tile is shorter than its rows: piece 0"),
    ({"StripOffsets": None, "StripByteCounts": None}, dng.FormatError,
     "Semantic mask has no strips or tiles"),
])
def test_refusals(change, kind, message):
    ifd = dngbuild.semantic_mask_ifd(ramp(16, 24)).update(change)
    assert refused(ifd) == (kind, message)


def test_lossy_jpeg_masks_are_8_bit():
    ifd = dngbuild.semantic_mask_ifd(ramp(16, 24), compression=34892).update({"BitsPerSample": 16})
    assert refused(ifd)[0] is dng.UnsupportedError


def test_lossless_stream_under_lossy_jpeg_is_refused():
    ifd = dngbuild.semantic_mask_ifd(ramp(16, 24), compression=7).update({"Compression": 34892})
    assert refused(ifd) == (
        dng.UnsupportedError,
        "Unsupported semantic mask: a lossy JPEG stream that is not DCT-coded, SOF marker 0xC3")


def independent_directory(data: bytes, offset: int) -> dict[int, tuple[int, int, int, bytes]]:
    """tag: (type, count, value word, value bytes) of a big-endian directory,
    read with struct alone."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}
    (n,) = struct.unpack_from(">H", data, offset)
    result = {}
    for k in range(n):
        tag, kind, count, word = struct.unpack_from(">HHII", data, offset + 2 + 12 * k)
        size = sizes.get(kind, 0) * count
        value = data[offset + 10 + 12 * k:offset + 10 + 12 * k + size] if size <= 4 else \
            data[word:word + size]
        result[tag] = (kind, count, word, value)
    return result


def test_real_iphone_header_lists_its_sky_matte():
    path = require_samples() / IPHONE
    data = path.read_bytes()
    assert data[:4] == b"MM\0*"
    ifd0 = independent_directory(data, struct.unpack_from(">I", data, 4)[0])
    kind, count, word, _ = ifd0[330]
    sub_ifds = struct.unpack_from(f">{count}I", data, word)
    found = []
    for k, offset in enumerate(sub_ifds):
        d = independent_directory(data, offset)
        if struct.unpack(">I", d[254][3])[0] == 0x10004:
            found.append((k, d))
    assert len(found) == 1
    k, d = found[0]
    short = lambda tag: struct.unpack(">H", d[tag][3][:2])[0]  # noqa: E731
    long = lambda tag: struct.unpack(">I", d[tag][3])[0]  # noqa: E731
    with dng.DngFile(path) as f:
        (sky,) = f.masks
        assert sky.ifd == f"SubIFD {k}"
        assert sky.name == d[52526][3].rstrip(b"\0").decode() == dngbuild.SKY_MATTE
        assert sky.instance_id is None and 52528 not in d
        assert sky.sub_area is None and 52536 not in d
        assert sky.xmp == d[700][3].decode()
        assert "semanticskymatte" in sky.xmp
        assert (sky.width, sky.height) == (long(256), long(257)) == (2016, 1512)
        assert (sky.compression, sky.photometric, sky.bits_per_sample) == (
            short(259), short(262), short(258)) == (34892, 52527, 8)
        assert sky.data_bytes == long(279) and not sky.tiled
        # Its pixels lie past the end of this copy.
        assert long(273) + long(279) > len(data)
        with pytest.raises(dng.FormatError, match="File is truncated"):
            f.mask(0)


def test_text_of_all_masks_is_bounded():
    # Twelve mask directories whose XMP entries all point to one packet of
    # 1 MiB: read whole, they would cost 12 MiB for a file of 1 MiB. The
    # packets read add up to at most 4 x the file's size; the rest are None.
    size = 1 << 20

    def ifds(offset):
        entry = Entry(700, 1, None, count=size, word=offset)
        return [dngbuild.semantic_mask_ifd(ramp(4, 4)).update({700: entry}) for _ in range(12)]
    head = len(mask_file(ifds(0), raw_shape=(4, 4)))
    data = mask_file(ifds(head), raw_shape=(4, 4)) + b"<x:xmpmeta/>".ljust(size, b" ")
    masks = opened(data).masks
    assert len(masks) == 12
    read = [m.xmp is not None for m in masks]
    assert read == [True] * 4 + [False] * 8
    assert masks[0].xmp.startswith("<x:xmpmeta/>")
