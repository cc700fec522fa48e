"""JPEG XL DNG files (Compression 52546) made from real sensor data.

The pixels come from the GoPro HERO6 sample in the shared sample folder:
14-bit RGGB colour filter array data, 4000 x 3000. From it:

- linear_raw(): three samples per pixel, as in a phone's ProRAW file, made
  by a half-size demosaic (one pixel per 2x2 block: R, the mean of the two
  greens, B) and scaled to 10 bits (or another depth);
- cfa_raw(): the mosaic itself scaled to 10 or 12 bits;
- full_size_rgb(): a bilinear demosaic at full size, for the 48-megapixel
  benchmark file.

Two writers, both independent of the reader under test, make the files:

- tifffile_dng(): tifffile, with imagecodecs' libjxl encoder for the tiles
  (tifffile's JPEGXL_DNG compression), lossless or lossy;
- cjxl_dng(): libjxl's command-line encoder cjxl, one tile at a time, the
  tiles wrapped into a DNG by dngbuild; this one can also store the image
  in interleaved fields (RowInterleaveFactor / ColumnInterleaveFactor).

Both lay the file out as a phone does: a small preview in IFD0, the raw
image in a SubIFD, DNGVersion 1.7, tiles with partial edge tiles, either
byte order. Every maker returns (dng_bytes, expected): expected is the
uint16 image in image order, which for lossless files is the image
written, and for lossy files what tifffile with imagecodecs decodes (in
image order). Lossy decodes by other libjxl versions may differ from it by
up to LOSSY_TOLERANCE.

    data, expected = tifffile_dng(linear_raw(10, (240, 320)), 10, tile=(128, 96))
"""

from __future__ import annotations

import functools
import io
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np

try:
    from . import dngbuild
except ImportError:
    import dngbuild

SAMPLES = Path(__file__).resolve().parents[1].parent / "shared" / "dng-samples"
GOPRO = "gopro-hero6-sdk-cfa-uncompressed-16bit-subifd.dng"
GOPRO_WHITE = 16383  # its WhiteLevel: 14-bit data
JPEGXL_DNG = 52546
CFA, LINEAR_RAW = 32803, 34892
DNG_1_7 = (1, 7, 0, 0)

# Largest difference, in units of the stored scale, between two libjxl
# versions decoding the same lossy tile: rounding of values near a half.
# Measured: libjxl 0.7 against 0.13 differ by 1 in about 0.01% (10-bit) to
# 1% (16-bit) of the samples, never more; lossless tiles decode exactly.
LOSSY_TOLERANCE = 1

# The benchmark image: 48 megapixels as a phone's main camera gives them,
# in the tiles of a 16 x 16 grid.
BENCH_SIZE = (6048, 8064)  # height, width
BENCH_TILE = (504, 378)  # width, length


# ----------------------------------------------------------------------------
# Sensor data


@functools.lru_cache(maxsize=1)
def gopro_cfa(samples_dir: str | Path = SAMPLES) -> np.ndarray:
    """The GoPro sample's raw CFA data, (3000, 4000) uint16, RGGB, 14-bit."""
    import tifffile

    with tifffile.TiffFile(Path(samples_dir) / GOPRO) as tif:
        cfa = tif.pages[0].pages[0].asarray()
    cfa.setflags(write=False)
    return cfa


def scale_bits(values: np.ndarray, white: int, bits: int) -> np.ndarray:
    """values on 0..white rescaled to 0..2**bits - 1, rounded, as uint16."""
    top = (1 << bits) - 1
    scaled = np.rint(np.asarray(values, dtype=np.float64) * (top / white))
    return np.clip(scaled, 0, top).astype(np.uint16)


def half_size_rgb(cfa: np.ndarray) -> np.ndarray:
    """One RGB pixel per 2x2 RGGB block, on the CFA's scale, float64."""
    c = cfa.astype(np.float64)
    green = (c[0::2, 1::2] + c[1::2, 0::2]) / 2
    return np.stack([c[0::2, 0::2], green, c[1::2, 1::2]], axis=-1)


def full_size_rgb(cfa: np.ndarray) -> np.ndarray:
    """Bilinear demosaic of RGGB data: each colour's samples spread over the
    pixels that lack it, by a normalised 3x3 tent filter. float32."""
    h, w = cfa.shape
    mask = np.zeros((3, h, w), dtype=np.float32)
    mask[0, 0::2, 0::2] = 1
    mask[1, 0::2, 1::2] = 1
    mask[1, 1::2, 0::2] = 1
    mask[2, 1::2, 1::2] = 1
    weights = np.array([1, 2, 1], dtype=np.float32)

    def tent(plane: np.ndarray) -> np.ndarray:
        p = np.pad(plane, 1, mode="reflect")
        rows = p[:-2] * weights[0] + p[1:-1] * weights[1] + p[2:] * weights[2]
        return rows[:, :-2] * weights[0] + rows[:, 1:-1] * weights[1] + rows[:, 2:] * weights[2]

    data = cfa.astype(np.float32)
    out = np.empty((h, w, 3), dtype=np.float32)
    for k in range(3):
        out[:, :, k] = tent(data * mask[k]) / tent(mask[k])
    return out


def linear_raw(bits: int = 10, size: tuple[int, int] | None = None,
               origin: tuple[int, int] = (400, 500)) -> np.ndarray:
    """A (h, w, 3) LinearRaw image of `bits` bits from the half-size
    demosaic; size (h, w) crops it at origin (row, column), None keeps all
    1500 x 2000 pixels."""
    cfa = gopro_cfa()
    if size is not None:
        cfa = cfa[2 * origin[0]:2 * (origin[0] + size[0]), 2 * origin[1]:2 * (origin[1] + size[1])]
    return scale_bits(half_size_rgb(cfa), GOPRO_WHITE, bits)


def cfa_raw(bits: int = 12, size: tuple[int, int] | None = None,
            origin: tuple[int, int] = (800, 1000)) -> np.ndarray:
    """An (h, w) RGGB CFA image of `bits` bits; origin must be even so that
    the crop keeps the pattern."""
    if origin[0] % 2 or origin[1] % 2:
        raise ValueError("the origin must be even to keep the RGGB phase")
    cfa = gopro_cfa()
    if size is not None:
        cfa = cfa[origin[0]:origin[0] + size[0], origin[1]:origin[1] + size[1]]
    return scale_bits(cfa, GOPRO_WHITE, bits)


def bench_image(bits: int = 10) -> np.ndarray:
    """The 48-megapixel (6048, 8064, 3) image of `bits` bits: the full-size
    demosaic, mirrored at its edges to fill the size (so that it keeps the
    sensor's noise instead of the smoothness of an enlargement)."""
    rgb = full_size_rgb(gopro_cfa())
    h, w = BENCH_SIZE
    rgb = np.pad(rgb, ((0, h - rgb.shape[0]), (0, w - rgb.shape[1]), (0, 0)), mode="symmetric")
    return scale_bits(rgb, GOPRO_WHITE, bits)


# ----------------------------------------------------------------------------
# Interleaved fields


def field_order(extent: int, factor: int) -> np.ndarray:
    """The image rows (or columns) in stored order for `factor` fields: field
    0 holds rows 0, factor, 2 * factor, ..., then field 1, and so on."""
    return np.concatenate([np.arange(f, extent, factor) for f in range(factor)])


def interleave(image: np.ndarray, rows: int = 1, columns: int = 1) -> np.ndarray:
    """The image as stored with RowInterleaveFactor `rows` and
    ColumnInterleaveFactor `columns`."""
    h, w = image.shape[:2]
    return image[field_order(h, rows)][:, field_order(w, columns)]


# ----------------------------------------------------------------------------
# Tags


def _preview(image: np.ndarray) -> np.ndarray:
    """A 16 x 12 pixel 8-bit RGB picture of the image, for IFD0."""
    return dngbuild._small_rgb(image, 12, 16)


def _levels(image: np.ndarray, bits: int) -> tuple[list[int], list[int]]:
    spp = 1 if image.ndim == 2 else image.shape[2]
    return [0] * spp, [(1 << bits) - 1] * spp


def _tifffile_tags(image: np.ndarray, bits: int) -> tuple[list, list]:
    """extratags of IFD0 and of the raw SubIFD for tifffile."""
    cm = [n for pair in dngbuild.COLOR_MATRIX_1 for n in pair]
    ifd0 = [
        (271, "s", 0, "Corvel", True),
        (272, "s", 0, "Testcam JXL", True),
        (50706, "B", 4, DNG_1_7, True),
        (50707, "B", 4, DNG_1_7, True),
        (50708, "s", 0, "Corvel Testcam JXL", True),
        (50721, "2i", 9, cm, True),
        (50728, "2I", 3, (500, 1000, 1000, 1000, 700, 1000), True),
        (50778, "H", 1, 21, True),
    ]
    black, white = _levels(image, bits)
    raw = [(50714, "H", len(black), black, True), (50717, "H", len(white), white, True)]
    if image.ndim == 2:
        raw += [(33421, "H", 2, (2, 2), True), (33422, "B", 4, bytes([0, 1, 1, 2]), True)]
    return ifd0, raw


# ----------------------------------------------------------------------------
# Writers


def read_raw(data: bytes) -> np.ndarray:
    """The raw SubIFD's pixels as tifffile with imagecodecs decodes them (in
    stored order: tifffile does not undo interleaving)."""
    import tifffile

    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        return tif.pages[0].pages[0].asarray()


def tifffile_dng(
    image: np.ndarray,
    bits: int,
    *,
    tile: tuple[int, int] = (128, 96),
    lossless: bool = True,
    distance: float = 1.0,
    effort: int = 3,
    byteorder: str = "<",
) -> tuple[bytes, np.ndarray]:
    """A DNG written by tifffile, its tiles (width, length) encoded by
    imagecodecs' libjxl: lossless, or lossy at the butteraugli distance.
    tifffile needs tile sizes that are multiples of 16."""
    import tifffile

    image = np.ascontiguousarray(image, dtype=np.uint16)
    ifd0_tags, raw_tags = _tifffile_tags(image, bits)
    # Bare codestreams of the file's depth: tifffile passes neither on to
    # imagecodecs, which would otherwise code 16 bits in the container.
    args = {"lossless": lossless, "effort": effort, "usecontainer": False,
            "bitspersample": bits}
    if not lossless:
        args["distance"] = distance
    buffer = io.BytesIO()
    with tifffile.TiffWriter(buffer, byteorder=byteorder) as tif:
        tif.write(_preview(image), photometric="rgb", subfiletype=1, subifds=1,
                  extratags=ifd0_tags, metadata=None)
        tif.write(image, photometric=LINEAR_RAW if image.ndim == 3 else CFA, planarconfig="contig",
                  compression=JPEGXL_DNG, compressionargs=args, bitspersample=bits,
                  tile=(tile[1], tile[0]), subfiletype=0, extratags=raw_tags, metadata=None,
                  maxworkers=2)
    data = buffer.getvalue()
    return data, (image if lossless else read_raw(data))


@functools.lru_cache(maxsize=None)
def _cjxl_reads_full_scale() -> bool:
    """Whether this cjxl reads 16-bit PNM samples on the full 16-bit scale
    whatever the maxval (cjxl 0.7 does, and takes only the depth from
    maxval), rather than on the maxval's scale: found out by encoding a small
    10-bit ramp losslessly and decoding it."""
    import imagecodecs

    ramp = np.arange(1024, dtype=np.uint16).reshape(16, 64)
    return not np.array_equal(imagecodecs.jpegxl_decode(_cjxl(ramp, 10, 0.0, 1, False)), ramp)


def _cjxl(tile: np.ndarray, bits: int, distance: float, effort: int,
          full_scale: bool | None = None) -> bytes:
    """One tile encoded by cjxl from a PGM or PPM of maxval 2**bits - 1."""
    return _cjxl_cached(tile.tobytes(), tile.shape, bits, distance, effort, full_scale)


@functools.lru_cache(maxsize=4096)
def _cjxl_cached(raw: bytes, shape: tuple, bits: int, distance: float, effort: int,
                 full_scale: bool | None) -> bytes:
    """_cjxl, run once for the same tile (files in both byte orders share
    their tiles)."""
    tile = np.frombuffer(raw, dtype=np.uint16).reshape(shape)
    if shutil.which("cjxl") is None:
        raise RuntimeError("cjxl not found (Debian package libjxl-tools)")
    if full_scale is None:
        full_scale = _cjxl_reads_full_scale()
    top = (1 << bits) - 1
    samples = tile.astype(np.uint32)
    h, w = tile.shape[:2]
    kind = "P5" if tile.ndim == 2 else "P6"
    if top <= 255:
        # A maxval below 256 means one byte a sample, read as it is.
        body = samples.astype(np.uint8).tobytes()
    else:
        if full_scale:
            samples = (samples * 65535 + top // 2) // top
        body = samples.astype(">u2").tobytes()
    pnm = f"{kind}\n{w} {h}\n{top}\n".encode() + body
    with tempfile.TemporaryDirectory() as folder:
        source, target = Path(folder) / "tile.pnm", Path(folder) / "tile.jxl"
        source.write_bytes(pnm)
        subprocess.run(["cjxl", str(source), str(target), "-d", str(distance), "-e", str(effort),
                        "--num_threads=0"], check=True, capture_output=True)
        return target.read_bytes()


def wrap_tiles(
    image: np.ndarray,
    streams: list[bytes],
    bits: int,
    tile: tuple[int, int],
    *,
    byteorder: str = "<",
    row_interleave: int = 1,
    column_interleave: int = 1,
    white_level: int | None = None,
    bits_per_sample: int | None = None,
    raw_tags: dict | None = None,
) -> bytes:
    """A DNG by dngbuild holding already encoded JPEG XL tiles (width,
    length) of the image, in tile order of the stored image: an RGB
    thumbnail in IFD0, the raw image in a SubIFD, DNGVersion and
    DNGBackwardVersion 1.7, the interleave factors when not 1, WhiteLevel
    white_level (default 2^bits - 1), BitsPerSample bits_per_sample (default
    bits, the streams' depth); raw_tags as dng_ifds takes them, applied to
    the raw IFD last (None removes a tag)."""
    if white_level is None:
        white_level = (1 << bits) - 1
    ifd0 = dngbuild.dng_ifds(
        image, bits_per_sample=bits_per_sample or bits, compression=1, black_level=0,
        white_level=white_level, make="Corvel", model="Testcam JXL", dng_version=DNG_1_7)
    ifd0.set("DNGBackwardVersion", list(DNG_1_7))
    raw_ifd = ifd0.sub_ifds[0]
    # The uncompressed strips dng_ifds wrote are replaced by the tiles.
    raw_ifd.drop("RowsPerStrip", "StripOffsets", "StripByteCounts")
    raw_ifd.entries += dngbuild.tile_entries(streams, *tile)
    raw_ifd.set("Compression", JPEGXL_DNG)
    if row_interleave > 1:
        raw_ifd.set("RowInterleaveFactor", row_interleave, dngbuild.SHORT)
    if column_interleave > 1:
        raw_ifd.set("ColumnInterleaveFactor", column_interleave, dngbuild.SHORT)
    raw_ifd.entries.sort(key=lambda e: e.tag)
    raw_ifd.update(raw_tags)
    return dngbuild.build(ifd0, byteorder)


def cjxl_dng(
    image: np.ndarray,
    bits: int,
    *,
    tile: tuple[int, int] = (96, 64),
    lossless: bool = True,
    distance: float = 1.0,
    effort: int = 3,
    byteorder: str = "<",
    row_interleave: int = 1,
    column_interleave: int = 1,
    white_level: int | None = None,
    bits_per_sample: int | None = None,
    raw_tags: dict | None = None,
) -> tuple[bytes, np.ndarray]:
    """A DNG whose tiles (width, length) cjxl encodes, one stream per tile,
    edge tiles padded by repeating the last row and column, wrapped by
    wrap_tiles. With interleave factors the image is stored in fields."""
    import imagecodecs

    image = np.ascontiguousarray(image, dtype=np.uint16)
    stored = interleave(image, row_interleave, column_interleave)
    tw, tl = tile
    pieces = dngbuild.ljpeg_encode.split_tiles(stored, tw, tl, "replicate")
    streams = [_cjxl(np.ascontiguousarray(p), bits, 0.0 if lossless else distance, effort)
               for p in pieces]
    data = wrap_tiles(image, streams, bits, tile, byteorder=byteorder,
                      row_interleave=row_interleave, column_interleave=column_interleave,
                      white_level=white_level, bits_per_sample=bits_per_sample,
                      raw_tags=raw_tags)
    if lossless:
        return data, image
    # Each tile decoded by imagecodecs, put together and taken back to
    # image order.
    h, w = stored.shape[:2]
    across = -(-w // tw)
    decoded = np.empty_like(stored)
    for k, stream in enumerate(streams):
        r, c = divmod(k, across)
        rows, cols = min(tl, h - r * tl), min(tw, w - c * tw)
        decoded[r * tl:r * tl + rows, c * tw:c * tw + cols] = (
            imagecodecs.jpegxl_decode(stream)[:rows, :cols])
    expected = np.empty_like(decoded)
    expected[np.ix_(field_order(h, row_interleave), field_order(w, column_interleave))] = decoded
    return data, expected


# ----------------------------------------------------------------------------
# Sets of files


def test_files() -> dict[str, tuple[bytes, np.ndarray]]:
    """{name: (dng_bytes, expected)}: small files of every kind the makers
    write, a few hundred kilobytes in all. LinearRaw 3 x 10 bits (the
    phone's layout) from both writers, lossless and lossy, in both byte
    orders; CFA at 10 and 12 bits; a CFA image in interleaved quarters;
    each with partial edge tiles."""
    rgb10 = linear_raw(10, (150, 200))
    cfa12 = cfa_raw(12, (120, 200))
    cfa10 = cfa_raw(10, (120, 200))
    return {
        "tifffile-linear10-lossless-le": tifffile_dng(rgb10, 10, tile=(64, 48)),
        "tifffile-linear10-lossless-be": tifffile_dng(rgb10, 10, tile=(64, 48), byteorder=">"),
        "tifffile-linear10-lossy-le": tifffile_dng(rgb10, 10, tile=(64, 48), lossless=False),
        "tifffile-linear12-lossless-be": tifffile_dng(linear_raw(12, (100, 90)), 12,
                                                      tile=(48, 32), byteorder=">"),
        "tifffile-cfa12-lossless-le": tifffile_dng(cfa12, 12, tile=(96, 64)),
        "tifffile-cfa10-lossy-be": tifffile_dng(cfa10, 10, tile=(96, 64), lossless=False,
                                                byteorder=">"),
        "cjxl-linear10-lossless-le": cjxl_dng(rgb10, 10, tile=(72, 56)),
        "cjxl-linear10-lossless-be": cjxl_dng(rgb10, 10, tile=(72, 56), byteorder=">"),
        "cjxl-linear10-lossy-le": cjxl_dng(rgb10, 10, tile=(72, 56), lossless=False),
        "cjxl-cfa10-lossless-be": cjxl_dng(cfa10, 10, tile=(96, 64), byteorder=">"),
        "cjxl-cfa12-quarters-le": cjxl_dng(cfa12, 12, tile=(64, 64), row_interleave=2,
                                           column_interleave=2),
    }


def bench_dng(
    path: str | Path | None = None,
    *,
    bits: int = 10,
    effort: int = 1,
    byteorder: str = "<",
) -> tuple[bytes, np.ndarray]:
    """The 48-megapixel benchmark file: LinearRaw 3 x 10 bits, 8064 x 6048
    in 256 lossless JPEG XL tiles of 504 x 378 (the phone's 16 x 16 grid),
    each encoded by imagecodecs' libjxl at the given effort (1, the
    fastest, takes a minute or so on two cores), wrapped by wrap_tiles.
    Written to `path` as well when given."""
    import imagecodecs

    image = bench_image(bits)
    tw, tl = BENCH_TILE
    pieces = dngbuild.ljpeg_encode.split_tiles(image, tw, tl, "replicate")
    streams = [imagecodecs.jpegxl_encode(np.ascontiguousarray(p), lossless=True, effort=effort,
                                         bitspersample=bits, usecontainer=False, numthreads=2)
               for p in pieces]
    data = wrap_tiles(image, streams, bits, BENCH_TILE, byteorder=byteorder)
    if path is not None:
        Path(path).write_bytes(data)
    return data, image
