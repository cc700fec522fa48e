"""Which directory is the raw image, and how uncompressed strips fill it."""

import struct

import numpy as np
import pytest
from dngbuild import IFD, LONG, SHORT, Chunks, Entry, Ifd, build, dng_ifds, rgb8_image_entries

import _dng

NO_RAW = "No CFA or LinearRaw IFD found in DNG SubIFDs"


def raw_ifd(value, new_subfile_type=0, photometric=32803):
    """A 2 x 2 raw directory whose samples are all `value`."""
    tree = dng_ifds(np.full((2, 2), value, np.uint16), photometric=photometric)
    ifd = tree.sub_ifds[0]
    ifd.set("NewSubfileType", new_subfile_type)
    return ifd


def preview():
    return Ifd(rgb8_image_entries(np.zeros((2, 2, 3), np.uint8)), sort=True)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("sub_ifds, chosen", [
    ([raw_ifd(1, 1), raw_ifd(2, 0)], 2),     # full resolution wins wherever it stands
    ([raw_ifd(1, 1)], 1),                      # a reduced-resolution raw image is still read
    ([preview(), raw_ifd(3, 0, 34892)], 3),    # LinearRaw without other choice
    ([raw_ifd(4, 0), raw_ifd(5, 0)], 4),       # the first qualifying one
    ([Ifd([]), raw_ifd(6, 0)], 6),             # empty directories are passed over
])
def test_raw_ifd_choice(write, byteorder, sub_ifds, chosen):
    ifd0 = Ifd([Entry("DNGVersion", 1, [1, 4, 0, 0])], sub_ifds=sub_ifds)
    assert _dng.load_dng_raw_only(write(ifd0, byteorder=byteorder))[0, 0] == chosen


@pytest.mark.parametrize("tree", [
    lambda: Ifd([Entry("DNGVersion", 1, [1, 4, 0, 0])], sub_ifds=[preview()]),
    lambda: dng_ifds(np.zeros((2, 2), np.uint16), raw_in_ifd0=True),
    # Directories chained after IFD0 are never read.
    lambda: Ifd([Entry("DNGVersion", 1, [1, 4, 0, 0])], next=raw_ifd(1)),
])
def test_no_raw_image(write, tree):
    with pytest.raises(RuntimeError, match=f"^{NO_RAW}$"):
        _dng.load_dng(write(tree()))


def test_only_the_first_subifds_entry_counts(write):
    """A second SubIFDs entry pointing at a raw image is ignored."""
    def tree(word):
        return Ifd([Entry("DNGVersion", 1, [1, 4, 0, 0]), Entry("SubIFDs", LONG, None),
                     Entry("SubIFDs", LONG, [0], word=word)],
                    sub_ifds=[preview()], next=raw_ifd(1))
    first = build(tree(0))
    ifd0 = struct.unpack_from("<I", first, 4)[0]
    n = struct.unpack_from("<H", first, ifd0)[0]
    raw_at = struct.unpack_from("<I", first, ifd0 + 2 + 12 * n)[0]  # IFD0's next offset
    with pytest.raises(RuntimeError, match=f"^{NO_RAW}$"):
        _dng.load_dng(write(build(tree(raw_at))))


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_subifds_of_type_ifd_with_several_offsets(write, byteorder):
    """IFD (13) values are 4 bytes each: two offsets lie out of line."""
    ifd0 = Ifd([Entry("DNGVersion", 1, [1, 4, 0, 0])], sub_ifds=[preview(), raw_ifd(7)],
               sub_ifd_type=IFD)
    assert _dng.load_dng_raw_only(write(ifd0, byteorder=byteorder))[1, 1] == 7


@pytest.mark.parametrize("byteorder, expected", [("<", 0x0201), (">", 0x0102)])
def test_uncompressed_samples_follow_the_byte_order(write, byteorder, expected):
    tree = dng_ifds(np.zeros((1, 2), np.uint16))
    tree.sub_ifds[0].set("StripOffsets", Entry("StripOffsets", LONG, Chunks([b"\x01\x02\x03\x04"])))
    tree.sub_ifds[0].set("StripByteCounts", [4])
    assert _dng.load_dng_raw_only(write(tree, byteorder=byteorder))[0, 0] == expected


ROWS = np.arange(8, dtype=np.uint16).reshape(2, 4) + 1


@pytest.mark.parametrize("pieces, counts, expected", [
    ([ROWS[0], ROWS[1]], None, ROWS),                                        # one strip a row
    ([np.arange(10, dtype=np.uint16) + 1], None, ROWS),                      # extra bytes unread
    ([np.arange(3, dtype=np.uint16) + 1], None, [[1, 2, 3, 0], [0, 0, 0, 0]]),  # short: zeros
    ([ROWS[0], ROWS[1], ROWS[1]], [8, 8], ROWS),                              # 3 offsets, 2 counts
])
def test_uncompressed_strips(write, pieces, counts, expected):
    tree = dng_ifds(np.zeros((2, 4), np.uint16))
    chunks = Chunks(pieces)
    raw = tree.sub_ifds[0]
    raw.set("StripOffsets", Entry("StripOffsets", LONG, chunks))
    raw.set("StripByteCounts", counts or chunks.byte_counts())
    np.testing.assert_array_equal(_dng.load_dng_raw_only(write(tree)), expected)


@pytest.mark.parametrize("offset_type", [SHORT, LONG])
@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_short_strip_lists(make, offset_type, byteorder):
    raw = np.arange(6 * 4, dtype=np.uint16).reshape(6, 4)
    path = make(raw, byteorder, rows_per_strip=2, offset_type=offset_type, count_type=offset_type)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), raw)


@pytest.mark.parametrize("options, message", [
    (dict(raw_tags={"Compression": None}),
     "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported."),
    (dict(raw_tags={"Compression": 34892}),
     "Unsupported compression: 34892. Only uncompressed (1) and LJPEG (7) are supported."),
    (dict(raw_tags={"BitsPerSample": [12]}),
     "Unsupported BitsPerSample for uncompressed: 12. Only 16-bit is supported."),
    (dict(raw_tags={"StripByteCounts": None}), "Missing StripOffsets or StripByteCounts"),
    (dict(tile_size=(2, 2), compression=1, raw_tags={"StripOffsets": None}),
     "Missing StripOffsets or StripByteCounts"),
    (dict(raw_tags={"Compression": 7, "StripOffsets": None}),
     "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"),
])
def test_pixel_loading_failures(make, options, message):
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng(make(np.zeros((4, 4), np.uint16), **options))
    assert str(err.value) == message


def test_strip_past_end_of_file(write):
    tree = dng_ifds(np.zeros((2, 2), np.uint16))
    tree.sub_ifds[0].set("StripOffsets", Entry("StripOffsets", LONG, [1], word=999_999))
    with pytest.raises(RuntimeError, match="^Read failed at offset 999999 len 8$"):
        _dng.load_dng(write(tree))


@pytest.mark.parametrize("compression", [1, 7])
def test_image_size_beyond_any_buffer_is_a_value_error(make, compression):
    """width x height x samples past 64 bits: the C++ length error arrives as ValueError."""
    tags = {"ImageWidth": 0xFFFFFFFF, "ImageLength": 0xFFFFFFFF,
            "SamplesPerPixel": Entry("SamplesPerPixel", SHORT, 65535)}
    path = make(np.zeros((2, 2), np.uint16), compression=compression, raw_tags=tags)
    with pytest.raises(ValueError, match="^Raw image size overflows$"):
        _dng.load_dng_raw_only(path)
