"""What a piece of the raw image costs is known before it is decoded: tiles
far larger than their image, frames that claim more than their tile and
progressive streams of thousands of scans are refused up front, while lossy
files of real scene data read at any quality. Also planar data
(PlanarConfiguration 2), which dng reads plane by plane and _dng refuses."""

from __future__ import annotations

import functools
import io

import numpy as np
import pytest

import _dng
import dng
import dngbuild
import hostile
import jxlbuild
import test_real_files as real
from conftest import require_samples, unnamed
from dngbuild import Chunks

TILES_TOO_LARGE = "Tiles are far larger than the image: "
IMAGE_TOO_LARGE = "Raw image has more samples than the file can hold: "
DECODE_TOO_LARGE = "Tile needs more memory to decode than the file can hold: "

# (file, message) of small files whose pieces would cost far more than the
# file: time and peak memory of each are in docs/robustness.md.
BOMBS = {
    "jxl-tile-8192-on-16x16": (
        lambda: hostile.lossy_tile_dng(16, 16, hostile.JPEG_XL, (8192, 8192),
                                       [hostile.flat_jxl(8192)]),
        TILES_TOO_LARGE + "8192x8192"),
    "jxl-tile-4096-rgb-on-16x16": (
        lambda: hostile.lossy_tile_dng(16, 16, hostile.JPEG_XL, (4096, 4096),
                                       [hostile.flat_jxl(4096, 3)], spp=3),
        TILES_TOO_LARGE + "4096x4096"),
    "jpeg-tile-5792-rgb-on-16x16": (
        lambda: hostile.lossy_tile_dng(16, 16, hostile.LOSSY_JPEG, (5792, 5792),
                                       [hostile.flat_jpeg(5792, 3)], spp=3),
        TILES_TOO_LARGE + "5792x5792"),
    "jxl-claiming-65535-in-a-16-tile": (
        lambda: hostile.lossy_tile_dng(16, 16, hostile.JPEG_XL, (16, 16),
                                       [hostile.jxl_claiming(65535, 65535)]),
        "JPEG XL tile size does not match the tile: 65535x65535 in the stream, "
        "16x16 in the file"),
    "jpeg-claiming-65535-in-a-16-tile": (
        lambda: hostile.lossy_tile_dng(16, 16, hostile.LOSSY_JPEG, (16, 16),
                                       [hostile.jpeg_claiming(65535, 65535)]),
        "Lossy JPEG tile size does not match the tile: 65535x65535x1 in the stream, "
        "16x16x1 in the file"),
    "progressive-jpeg-2660-scans": (
        lambda: hostile.lossy_tile_dng(2048, 2048, hostile.LOSSY_JPEG, (2048, 2048),
                                       [hostile.progressive_jpeg(2048)], spp=3),
        "Lossy JPEG tile could not be decoded: more than 64 scans"),
    # One flat tile as big as the image: 7 KB to 1.6 MB that decode to 67 to
    # 805 M samples, past what the file may claim (16 Mi samples, or 1024 a
    # byte for JPEG XL, 128 pixels a byte for lossy JPEG, which codes these
    # at 256 pixels a byte in grey and 171 in colour).
    **{f"flat-{codec}-tile-{side}x{channels}": (
        lambda side=side, compression=compression, channels=channels:
        hostile.flat_tile_image(side, compression, channels),
        IMAGE_TOO_LARGE + str(side * side * channels))
       for side in (8192, 11584, 16384)
       for codec, compression, channels in [
           ("jxl", hostile.JPEG_XL, 1), ("jxl", hostile.JPEG_XL, 3),
           ("jpeg", hostile.LOSSY_JPEG, 1), ("jpeg", hostile.LOSSY_JPEG, 3)]},
    # A 4096 x 4096 image, as much as any file may claim, in one 8190 x 8190
    # tile (under 4 x the image): libjxl would hold 17 bytes a pixel of it.
    "jxl-tile-8190-on-4096x4096": (
        lambda: hostile.lossy_tile_dng(4096, 4096, hostile.JPEG_XL, (8190, 8190),
                                       [hostile.flat_jxl(8190)]),
        DECODE_TOO_LARGE + str(17 * 8190 * 8190)),
}


@functools.lru_cache(maxsize=None)
def bomb(name: str) -> bytes:
    return BOMBS[name][0]()


@pytest.mark.parametrize("name", list(BOMBS))
@pytest.mark.parametrize("threads", [1, 2])
def test_pieces_costing_far_more_than_the_file_are_refused(write, name, threads):
    real.need_module("imagecodecs")
    data = bomb(name)
    for source in (write(data), io.BytesIO(data)):
        with pytest.raises(dng.FormatError) as err:
            dng.load_raw(source, threads=threads)
        assert unnamed(err.value) == BOMBS[name][1]


@pytest.mark.parametrize("compression, stream", [
    (hostile.JPEG_XL, lambda: hostile.flat_jxl(256)),
    (hostile.LOSSY_JPEG, lambda: hostile.flat_jpeg(256)),
], ids=["jxl", "jpeg"])
def test_a_tile_larger_than_a_small_image_reads(write, compression, stream):
    """Tiles may reach past the image by less than a tile: a 256 x 256 tile
    on a 20 x 30 image is read, and more pieces than tiles are passed over."""
    real.need_module("imagecodecs")
    data = hostile.lossy_tile_dng(30, 20, compression, (256, 256), [stream()] * 3)
    for threads in (1, 2):
        raw = dng.load_raw(write(data), threads=threads)
        assert raw.shape == (20, 30) and not raw.any()


def test_a_tiny_file_may_claim_a_4096_square_image():
    """What any file may claim: 16 Mi samples, here a 4096 x 4096 image in
    one flat JPEG XL tile of 1 kB (whose decoder holds 17 bytes a pixel, the
    decoder's constant); a column more is refused before any decoding."""
    real.need_module("imagecodecs")
    stream = hostile.flat_jxl(4096)
    data = hostile.lossy_tile_dng(4096, 4096, hostile.JPEG_XL, (4096, 4096), [stream])
    assert len(data) < 4096 and not dng.load_raw(io.BytesIO(data)).any()
    wider = hostile.lossy_tile_dng(4097, 4096, hostile.JPEG_XL, (4096, 4096), [stream] * 2)
    with pytest.raises(dng.FormatError) as err:
        dng.load_raw(io.BytesIO(wider))
    assert str(err.value) == IMAGE_TOO_LARGE + str(4097 * 4096)


# ----------------------------------------------------------------------------
# Lossy files of real scene data, at the qualities cameras and converters use

@functools.lru_cache(maxsize=None)
def scene_rgb8(megapixels: int) -> np.ndarray:
    """The HERO6 sample developed to RGB (12 MP) or tiled 2 x 2 (48 MP),
    8-bit."""
    cfa = jxlbuild.gopro_cfa()
    rgb = jxlbuild.full_size_rgb(cfa)
    rgb = np.clip(rgb / rgb.max() * 255 + 0.5, 0, 255).astype(np.uint8)
    if megapixels == 48:
        rgb = np.concatenate([np.concatenate([rgb, rgb[:, ::-1]], 1)] * 2, 0)
    return np.ascontiguousarray(rgb)


def lossy_scene_dng(megapixels: int, codec: str, setting: float) -> bytes:
    import imagecodecs

    rgb = scene_rgb8(megapixels)
    tile = 512
    parts = dngbuild.ljpeg_encode.split_tiles(rgb, tile, tile, "replicate")
    if codec == "jpeg":
        streams = [imagecodecs.jpeg8_encode(np.ascontiguousarray(p), level=int(setting))
                   for p in parts]
        compression = hostile.LOSSY_JPEG
    else:
        streams = [imagecodecs.jpegxl_encode(np.ascontiguousarray(p), distance=setting, effort=3)
                   for p in parts]
        compression = hostile.JPEG_XL
    h, w = rgb.shape[:2]
    return hostile.lossy_tile_dng(w, h, compression, (tile, tile), streams, spp=3)


def tifffile_decode(data: bytes) -> np.ndarray:
    tifffile = real.need_module("tifffile")
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        return tif.pages.first.pages[0].asarray()


LOSSY_SETTINGS = [("jpeg", q) for q in (10, 50, 90, 100)] + [("jxl", d) for d in (0.5, 1, 3, 8)]


def check_lossy_scene(megapixels: int, codec: str, setting: float) -> None:
    require_samples()  # the scene is the HERO6 sample's
    real.need_module("imagecodecs")
    data = lossy_scene_dng(megapixels, codec, setting)
    ours = dng.load_raw(io.BytesIO(data))
    theirs = tifffile_decode(data)
    assert ours.shape == theirs.shape
    # The same libjpeg-turbo decoding gives the same samples; libjxl's
    # releases may round a lossy sample differently.
    tolerance = 0 if codec == "jpeg" else 1
    assert np.abs(ours.astype(np.int32) - theirs).max() <= tolerance
    # Far more samples than the file has bytes: no byte-based bound applies.
    print(f"{codec} {setting}: {len(data)} bytes, {ours.size / len(data):.1f} samples a byte")


@pytest.mark.parametrize("codec, setting", LOSSY_SETTINGS)
def test_lossy_scene_12mp_reads_at_every_quality(codec, setting):
    check_lossy_scene(12, codec, setting)


@pytest.mark.slow
@pytest.mark.parametrize("codec, setting", LOSSY_SETTINGS)
def test_lossy_scene_48mp_reads_at_every_quality(codec, setting):
    check_lossy_scene(48, codec, setting)


# ----------------------------------------------------------------------------
# PlanarConfiguration 2

def planar_dng(raw: np.ndarray, bo: str, compression: int, bits: int, tiled: bool) -> bytes:
    """raw (H, W, S) stored plane after plane: the pieces of sample 0 first."""
    packed = compression == 1 and bits != 16 or tiled and compression == 1
    pieces: list = []
    for k in range(raw.shape[2]):
        plane = np.ascontiguousarray(raw[:, :, k])
        if tiled:
            entries = dngbuild.tiles(plane, 16, 8, compression=compression, precision=bits,
                                     packed=packed)
        else:
            entries = dngbuild.strips(plane, 5, compression=compression, precision=bits,
                                      packed=packed)
        pieces += entries[-2].value.pieces
    chunks = Chunks(pieces)
    ifd0 = dngbuild.dng_ifds(raw, bits_per_sample=bits)
    raw_ifd = ifd0.sub_ifds[0]
    raw_ifd.drop("RowsPerStrip", "StripOffsets", "StripByteCounts")
    if tiled:
        raw_ifd.entries += dngbuild.tile_entries(chunks, 16, 8)
    else:
        raw_ifd.entries += [dngbuild.Entry("RowsPerStrip", dngbuild.LONG, 5),
                            dngbuild.Entry("StripOffsets", dngbuild.LONG, chunks),
                            dngbuild.Entry("StripByteCounts", dngbuild.LONG,
                                           chunks.byte_counts())]
    raw_ifd.set("Compression", compression)
    raw_ifd.set("PlanarConfiguration", 2)
    raw_ifd.entries.sort(key=lambda e: e.tag)
    return dngbuild.build(ifd0, bo)


PLANAR = [  # compression, bits, tiled
    (1, 16, False), (1, 12, False), (1, 8, True), (1, 16, True), (7, 12, True), (7, 16, False),
]


@pytest.mark.parametrize("compression, bits, tiled", PLANAR,
                         ids=[f"c{c}-{b}bit-{'tiles' if t else 'strips'}" for c, b, t in PLANAR])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_planar_data_is_read_plane_by_plane(write, compression, bits, tiled, bo):
    raw = np.random.default_rng(bits).integers(0, 1 << bits, (21, 37, 3), dtype=np.uint16)
    path = write(planar_dng(raw, bo, compression, bits, tiled))
    for threads in (1, 2):
        np.testing.assert_array_equal(dng.load_raw(path, threads=threads), raw)
    if bits == 16 and not tiled:
        # _dng reads these layouts, but not their planes: it refuses them
        # rather than return the planes' samples as pixels.
        with pytest.raises(RuntimeError, match=r"^Unsupported PlanarConfiguration 2 \(separate planes\)$"):
            _dng.load_dng(path)


def test_one_sample_planar_is_chunky(write):
    """With one sample a pixel both configurations are the same bytes, and
    both modules read them."""
    raw = np.arange(12 * 20, dtype=np.uint16).reshape(12, 20)
    path = write(dngbuild.make_dng(raw, raw_tags={"PlanarConfiguration": 2}))
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), raw)
    np.testing.assert_array_equal(dng.load_raw(path), raw)
