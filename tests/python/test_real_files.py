"""Real DNG files, and files from independent writers, checked against
independent readers.

Every file in the sample folder gets one expected outcome, worked out from
its structure as tifffile reads it (where the raw image is, its compression,
whether its pieces lie inside the file, which JPEG frame marker starts them):
either it loads, and then its pixels equal what LibRaw (rawpy) and tifffile
with imagecodecs decode and every dictionary key equals what tifffile and
exiftool read from the tags; or it is refused with the exact message the
module gives for that case. OVERRIDES holds the files whose check must
differ from that, each with its reason.

The second group makes files from independent lossless JPEG encoders (DCMTK,
and pidng, a DNG writer) in the layouts that drones and phones use, and
checks them the same way, and against the samples they were made from.
"""

from __future__ import annotations

import importlib
import io
import json
import os
import shutil
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import dcmtk_ljpeg
import dngbuild
import ljpeg_encode
import numpy as np
import pytest
from conftest import SAMPLES, peer_missing, require_samples
from dngbuild import LONG, SHORT, Chunks, Entry

import _dng

CI = os.environ.get("CI") == "true"
RAW_SUFFIXES = {".dng", ".gpr"}
CFA, LINEAR_RAW = 32803, 34892
PRORAW = "apple-iphone12pro-proraw-linearraw-ljpeg-tiled-mm-truncated.dng"
BLACKMAGIC = "blackmagic-pocket4k-cfa-jpeg-sof1-tiled-ifd0.dng"
NO_RAW = "No CFA or LinearRaw IFD found in DNG SubIFDs"

# Files whose check must differ from what their structure says, by file
# name: {"refused": message} or {"readers": [names from check_file]}, each
# with a one-line comment saying why. None is needed at present.
OVERRIDES: dict[str, dict] = {}


def need_module(name: str):
    """An independent reader: the test skips without it, except in CI."""
    try:
        return importlib.import_module(name)
    except ImportError:
        peer_missing(name)


def need_program(name: str) -> str:
    path = shutil.which(name)
    if path is None:
        peer_missing(name)
    return path


# ----------------------------------------------------------------------------
# Tag values as tifffile reads them (by declared type)


def values(tag) -> list:
    """All values of a tifffile tag as Python numbers; rationals as floats."""
    if tag is None:
        return []
    v = tag.value
    if isinstance(v, np.ndarray):
        v = v.tolist()
    if int(tag.dtype) in (5, 10):  # RATIONAL, SRATIONAL: (num, den) pairs, flattened
        flat = list(v)
        return [n / d if d else 0.0 for n, d in zip(flat[0::2], flat[1::2])]
    if isinstance(v, (bytes, bytearray)):
        return list(v)
    if isinstance(v, (tuple, list)):
        return [x if isinstance(x, float) else int(x) for x in v]
    return [v if isinstance(v, float) else int(v)]


def first(ifd, code: int, default=0):
    vals = values(ifd.tags.get(code))
    return vals[0] if vals else default


def text(fh, ifd, code: int) -> str:
    """An ASCII value as stored, up to its first NUL (tifffile trims spaces,
    so the bytes are read at the value's place)."""
    tag = ifd.tags.get(code)
    if tag is None:
        return ""
    fh.seek(tag.valueoffset)
    return fh.read(tag.count).split(b"\0")[0].decode("utf-8")


def raw_ifd(ifd0):
    """The SubIFD holding the raw image: the first colour filter array or
    linear raw one with NewSubfileType 0 (or none), else the first of either
    kind. IFD0 itself never counts."""
    subs = [p for p in (ifd0.pages or []) if len(p.tags)]
    kinds = [p for p in subs if first(p, 262) in (CFA, LINEAR_RAW)]
    full = [p for p in kinds if first(p, 254) == 0]
    return (full or kinds or [None])[0]


# ----------------------------------------------------------------------------
# The expected outcome, from the file's structure

_SOF = {m for m in range(0xC0, 0xD0)} - {0xC4, 0xC8, 0xCC}


def jpeg_refusal(data: bytes) -> str | None:
    """What the decoder says about a stream's opening markers, or None when
    they are those of a lossless frame (SOF3)."""
    if data[:2] != b"\xff\xd8":
        return "Not a valid JPEG stream (no SOI marker)"
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        if marker in _SOF:
            return None if marker == 0xC3 else f"Unsupported JPEG frame marker: {marker}"
        if marker == 0xDA:
            return None
        i += 2 + int.from_bytes(data[i + 2:i + 4], "big")
    return None


def pieces(ifd, *pairs) -> list[tuple[int, int]] | None:
    for offsets, counts in pairs:
        if offsets in ifd.tags and counts in ifd.tags:
            return list(zip(values(ifd.tags[offsets]), values(ifd.tags[counts])))
    return None


def expected_refusal(tif, size: int) -> str | None:
    """The message a file must be refused with, or None when it must load."""
    raw = raw_ifd(tif.pages.first)
    if raw is None:
        return NO_RAW
    compression = first(raw, 259)
    if compression not in (1, 7):
        return f"Unsupported compression: {compression}. Only uncompressed (1) and LJPEG (7) are supported."
    if compression == 1:
        bits = first(raw, 258)
        if bits != 16:
            return f"Unsupported BitsPerSample for uncompressed: {bits}. Only 16-bit is supported."
        strips = pieces(raw, (273, 279))
        if strips is None:
            return "Missing StripOffsets or StripByteCounts"
        room = 2 * first(raw, 256) * first(raw, 257) * max(first(raw, 277), 1)
        for offset, count in strips:  # laid end to end, clipped to the image
            count = min(count, room)
            room -= count
            if offset + count > size:
                return f"Read failed at offset {offset} len {count}"
        return None
    chunks = pieces(raw, (324, 325), (273, 279))
    if chunks is None:
        return "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"
    fh = tif.filehandle
    for offset, count in chunks:
        if offset + count > size:
            return f"Read failed at offset {offset} len {count}"
        fh.seek(offset)
        refusal = jpeg_refusal(fh.read(min(count, 1 << 16)))
        if refusal:
            return refusal
    return None


# ----------------------------------------------------------------------------
# What the independent readers state


class Approx(float):
    """A number printed in decimal by exiftool: equal to a few ulps of text."""


ANY = object()  # a value the module chooses itself (no tag gives it)


def exif_tags(path: Path) -> dict:
    """exiftool's reading of the Exif IFD, numeric (-n)."""
    out = subprocess.run([need_program("exiftool"), "-n", "-j", "-G1", "-a", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return {k.split(":", 1)[1]: v for k, v in json.loads(out)[0].items() if k.startswith("ExifIFD:")}


def exif_number(exif: dict, name: str):
    if name not in exif:
        return 0.0
    return Approx(float(str(exif[name]).split()[0]))


def matrix(ifd, code: int, absent):
    vals = values(ifd.tags.get(code))
    return np.array(vals[:9], np.float32).reshape(3, 3) if len(vals) >= 9 else absent


def noise_profile(ifd0, raw) -> dict:
    for ifd in (ifd0, raw):
        tag = ifd.tags.get(51041)
        if tag is not None and tag.count >= 2:
            slope, offset = values(tag)[:2]
            return {"present": True, "slope": float(slope), "offset": float(offset)}
    return {"present": False, "slope": ANY, "offset": ANY}


def expected_metadata(tif, raw, exif: dict) -> dict:
    """Every dictionary key but "raw", as the tags give it: the key, where
    its tag stands (IFD0, the raw SubIFD, the Exif IFD through exiftool) and
    how its values convert."""
    fh, ifd0 = tif.filehandle, tif.pages.first
    cfa = first(raw, 262) == CFA
    tiled = 322 in raw.tags and 323 in raw.tags
    repeat = values(raw.tags.get(33421)) if cfa else []
    black_repeat = values(raw.tags.get(50713))
    black = raw.tags.get(50714)
    white = values(raw.tags.get(50717))
    table = values(raw.tags.get(50712))
    area = values(raw.tags.get(50829))
    origin, size = values(raw.tags.get(50719)), values(raw.tags.get(50720))
    version = values(ifd0.tags.get(50706))[:4]

    def opcodes(code):
        tag = raw.tags.get(code)
        return bytes(tag.value) if tag is not None and tag.count else None

    return {
        "width": first(raw, 256),
        "height": first(raw, 257),
        "bits_per_sample": first(raw, 258),
        "compression": first(raw, 259),
        "photometric_interpretation": first(raw, 262),
        "samples_per_pixel": first(raw, 277),
        "is_tiled": tiled,
        "tile_width": first(raw, 322) if tiled else 0,
        "tile_length": first(raw, 323) if tiled else 0,
        "cfa_pattern": values(raw.tags.get(33422)) if cfa else [],
        "cfa_repeat_rows": repeat[0] if len(repeat) >= 2 else 0,
        "cfa_repeat_cols": repeat[1] if len(repeat) >= 2 else 0,
        "cfa_layout": first(raw, 50711) if cfa else 0,
        "black_level": [float(v) for v in values(black)] if black is not None and int(black.dtype) in (3, 4, 5) else [],
        "white_level": white[0] if white else 0,
        "white_level_per_sample": white or None,
        "linearization_table": table or None,
        "black_level_repeat_rows": black_repeat[0] if len(black_repeat) >= 2 else 0,
        "black_level_repeat_cols": black_repeat[1] if len(black_repeat) >= 2 else 0,
        "color_matrix_1": matrix(ifd0, 50721, ANY),
        "color_matrix_2": matrix(ifd0, 50722, None),
        "calibration_illuminant_1": first(ifd0, 50778, 255),
        "calibration_illuminant_2": first(ifd0, 50779, 255),
        "forward_matrix_1": matrix(ifd0, 50964, None),
        "forward_matrix_2": matrix(ifd0, 50965, None),
        "as_shot_neutral": [float(v) for v in values(ifd0.tags.get(50728))],
        "active_area": area[:4] if len(area) >= 4 else [0, 0, 0, 0],
        "has_active_area": len(area) >= 4,
        "default_crop_origin": [float(v) for v in origin[:2]] if len(origin) >= 2 else [0.0, 0.0],
        "default_crop_size": [float(v) for v in size[:2]] if len(size) >= 2 else [0.0, 0.0],
        "baseline_exposure": float(first(ifd0, 50730, 0.0)),
        "iso_speed": exif_number(exif, "ISO"),
        "exposure_time": exif_number(exif, "ExposureTime"),
        "f_number": exif_number(exif, "FNumber"),
        "focal_length": exif_number(exif, "FocalLength"),
        "noise_profile": noise_profile(ifd0, raw),
        "opcode_list_1": opcodes(51008),
        "opcode_list_2": opcodes(51009),
        "opcode_list_3": opcodes(51022),
        "make": text(fh, ifd0, 271),
        "model": text(fh, ifd0, 272),
        "unique_camera_model": text(fh, ifd0, 50708),
        "serial_number": text(fh, ifd0, 50735),
        "dng_version": version + [0] * (4 - len(version)),
    }


def _short(value) -> str:
    text = repr(value)
    return text if len(text) <= 120 else text[:117] + "..."


def differences(ours, theirs, key: str) -> list[str]:
    """Where ours differs from theirs, in value or in Python type."""
    if theirs is ANY:
        return []
    if isinstance(theirs, dict):
        return [d for k in theirs for d in differences(ours.get(k), theirs[k], f"{key}.{k}")]
    if isinstance(theirs, np.ndarray):
        same = (isinstance(ours, np.ndarray) and ours.dtype == theirs.dtype
                and ours.shape == theirs.shape and np.array_equal(ours, theirs))
    elif isinstance(theirs, Approx):
        same = type(ours) is float and ours == pytest.approx(theirs, rel=1e-8, abs=1e-12)
    elif isinstance(theirs, list):
        same = (isinstance(ours, list) and len(ours) == len(theirs)
                and all(type(a) is type(b) and a == b for a, b in zip(ours, theirs)))
    else:
        same = type(ours) is type(theirs) and ours == theirs
    return [] if same else [f"{key}: ours {_short(ours)}, theirs {_short(theirs)}"]


# ----------------------------------------------------------------------------
# Pixels as the independent readers decode them


def libraw_pixels(path: Path, ours: np.ndarray, table) -> tuple[np.ndarray, np.ndarray]:
    """(LibRaw's raw_image, ours as LibRaw gives it): LibRaw puts the values
    through the LinearizationTable, and stacks linear raw samples in four
    planes."""
    rawpy = need_module("rawpy")
    with rawpy.imread(str(path)) as r:
        theirs = r.raw_image.copy()
    if theirs.ndim == 3:
        theirs = theirs[..., :ours.shape[2]]
    if table:
        ours = np.asarray(table, np.uint16)[np.minimum(ours, len(table) - 1)]
    return theirs, ours


def tifffile_pixels(raw, ours: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """tifffile (imagecodecs decoding the pieces) on the same SubIFD."""
    need_module("imagecodecs")
    return raw.asarray(), ours


def check_file(path: Path, source: np.ndarray | None = None) -> str:
    """Check one file against its expected outcome; returns a word for it."""
    tifffile = need_module("tifffile")
    override = OVERRIDES.get(path.name, {})
    with tifffile.TiffFile(str(path)) as tif:
        refusal = override.get("refused", expected_refusal(tif, path.stat().st_size))
        if refusal is not None:
            with pytest.raises(RuntimeError) as caught:
                _dng.load_dng(str(path))
            assert str(caught.value) == refusal
            return "refused"

        ours = _dng.load_dng(str(path))
        raw = raw_ifd(tif.pages.first)
        exif = exif_tags(path)
        problems = [d for key, theirs in expected_metadata(tif, raw, exif).items()
                    for d in differences(ours[key], theirs, key)]
        assert not problems, f"{path.name}: " + "; ".join(problems)

        readers = {
            "LibRaw": lambda: libraw_pixels(path, ours["raw"], ours["linearization_table"]),
            "tifffile": lambda: tifffile_pixels(raw, ours["raw"]),
        }
        for name in override.get("readers", readers):
            theirs, mine = readers[name]()
            assert theirs.shape == mine.shape, f"{name}: shape {theirs.shape}, ours {mine.shape}"
            assert np.array_equal(theirs, mine), (
                f"{name}: {np.count_nonzero(theirs != mine)} samples differ")
    if source is not None:
        assert np.array_equal(ours["raw"], source), "the pixels differ from those written"
    return "loads"


# ----------------------------------------------------------------------------
# Real files


def sample_files() -> list[Path | None]:
    if not SAMPLES.is_dir():
        return [None]
    return sorted(p for p in SAMPLES.iterdir() if p.suffix.lower() in RAW_SUFFIXES) or [None]


@pytest.mark.parametrize("path", sample_files(), ids=lambda p: p.name if p else "no-samples")
def test_real_file(path):
    if path is None:
        folder = require_samples()
        (pytest.fail if CI else pytest.skip)(f"no DNG files in {folder}")
    check_file(path)


# ----------------------------------------------------------------------------
# Files from independent writers, in the layouts of drones and phones


def scene(shape, bits: int, seed: int) -> np.ndarray:
    """A smooth picture with sensor noise, clipped at both ends."""
    rng = np.random.default_rng(seed)
    h, w = shape[:2]
    top = (1 << bits) - 1
    x, y = np.arange(w, dtype=np.float32) / w, np.arange(h, dtype=np.float32)[:, None] / h
    light = (0.45 + 0.4 * np.sin(x * 31) * np.cos(y * 17) + 0.3 * (x - 0.5)) * top
    if len(shape) == 3:
        light = light[..., None] * np.linspace(0.7, 1.1, shape[2], dtype=np.float32)
    light += rng.integers(-(top // 100), top // 100 + 1, shape, dtype=np.int16)
    return np.clip(light, 0, top, out=light).astype(np.uint16)


def tiled_dng(raw: np.ndarray, streams: list[bytes], tile: tuple[int, int], byteorder="<", **options) -> bytes:
    """A DNG (raw in a SubIFD) whose tiles are the given lossless JPEG streams."""
    chunks = Chunks(streams)
    raw_tags = {
        "Compression": 7, "RowsPerStrip": None, "StripOffsets": None, "StripByteCounts": None,
        "TileWidth": Entry("TileWidth", LONG, tile[0]),
        "TileLength": Entry("TileLength", LONG, tile[1]),
        "TileOffsets": Entry("TileOffsets", LONG, chunks),
        "TileByteCounts": Entry("TileByteCounts", LONG, chunks.byte_counts()),
        **options.pop("raw_tags", {}),
    }
    return dngbuild.make_dng(raw, byteorder, raw_tags=raw_tags, **options)


def dcmtk_tiles(raw, tile, layout, bits, predictor, precision=16) -> list[bytes]:
    need_program(dcmtk_ljpeg.PROGRAM)
    frames = [ljpeg_encode.to_frame(t, layout) for t in ljpeg_encode.split_tiles(raw, *tile)]
    frames = [f[..., 0] if f.shape[2] == 1 else f for f in frames]
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        streams = list(pool.map(lambda f: dcmtk_ljpeg.encode(f, bits, predictor, precision), frames))
    if precision != 16:  # the pseudo-lossless codec: prove it kept every sample
        decode = need_module("imagecodecs").jpegsof3_decode
        assert all(np.array_equal(decode(s).reshape(f.shape), f) for s, f in zip(streams, frames)), \
            "dcmcjpeg lost samples"
    return streams


def drone_cfa_16bit():
    """Drone-like: CFA with 16-bit precision, frames of one component at
    full tile width (Nf=1), predictor 1, 256x256 tiles overhanging the image."""
    raw = scene((480, 640), 16, 1)
    tile = (256, 256)
    return tiled_dng(raw, dcmtk_tiles(raw, tile, "nf1", 16, 1), tile, make="DJI", model="FC3582"), raw


def two_rows_per_line():
    """Cinema-camera layout: 12-bit CFA, each JPEG line holding two tile rows
    (frame 2W x H/2), predictor 6, values through a LinearizationTable to
    white level 65535."""
    raw = scene((192, 256), 12, 2)
    tile = (128, 96)
    curve = (np.arange(4096, dtype=np.float64) ** 2 / 4095**2 * 65535).astype(int).tolist()
    return tiled_dng(raw, dcmtk_tiles(raw, tile, "rows2", 12, 6), tile, bits_per_sample=12,
                     white_level=65535,
                     raw_tags={"LinearizationTable": Entry("LinearizationTable", SHORT, curve)}), raw


def phone_linear_raw():
    """ProRAW-like: big-endian LinearRaw, 3 samples of 12 bits, 504x378
    tiles, 12-bit frames of three components, predictor 7 (runs without the
    sample folder; the completed ProRAW sample below has the real tags)."""
    raw = scene((756, 1008, 3), 12, 3)
    tile = (504, 378)
    return tiled_dng(raw, dcmtk_tiles(raw, tile, "nf1", 12, 7, precision=12), tile, ">",
                     bits_per_sample=12, make="Apple", model="iPhone 12 Pro"), raw


def sample_with_tiles(name: str, make_streams) -> tuple[bytes, np.ndarray]:
    """A real sample whose raw tiles are missing, completed: the directories
    stay as the camera wrote them, new tiles go at the end of the file and
    the TileOffsets and TileByteCounts values are rewritten in place."""
    tifffile = need_module("tifffile")
    path = require_samples() / name
    data = bytearray(path.read_bytes())
    with tifffile.TiffFile(str(path)) as tif:
        raw = raw_ifd(tif.pages.first)
        order, offsets, counts = tif.byteorder, raw.tags[324], raw.tags[325]
        assert int(offsets.dtype) == int(counts.dtype) == LONG
        source = np.zeros(raw.shape, np.uint16)
        tile = (first(raw, 322), first(raw, 323))
    streams = make_streams(source, tile)
    places = []
    for stream in streams:
        data += bytes(len(data) % 2)
        places.append(len(data))
        data += stream
    struct.pack_into(f"{order}{len(places)}I", data, offsets.valueoffset, *places)
    struct.pack_into(f"{order}{len(places)}I", data, counts.valueoffset, *map(len, streams))
    return bytes(data), source


def proraw_sample_completed():
    """The iPhone 12 Pro ProRAW sample (big-endian, LinearRaw, 3 x 12 bits,
    504x378 tiles, LinearizationTable) with its 64 tiles written by DCMTK:
    12-bit frames of three components, predictor 7."""
    def streams(source, tile):
        source[:] = scene(source.shape, 12, 5)
        return dcmtk_tiles(source, tile, "nf1", 12, 7, precision=12)

    return sample_with_tiles(PRORAW, streams)


def cinema_lossy_tiles_in_subifd():
    """The Blackmagic sample's four raw tiles (lossy, extended DCT SOF1 under
    Compression 7) moved from IFD0 into a SubIFD, where the module gets as far
    as their frame marker."""
    tifffile = need_module("tifffile")
    path = require_samples() / BLACKMAGIC
    with tifffile.TiffFile(str(path)) as tif:
        ifd0, fh = tif.pages.first, tif.filehandle
        streams = []
        for offset, count in pieces(ifd0, (324, 325)):
            fh.seek(offset)
            streams.append(fh.read(count))
        shape, tile = ifd0.shape, (first(ifd0, 322), first(ifd0, 323))
    return tiled_dng(np.zeros(shape, np.uint16), streams, tile, bits_per_sample=first(ifd0, 258)), None


def pidng_file(raw: np.ndarray, bits: int) -> bytes:
    """A compressed DNG as pidng writes it: raw in IFD0, one tile."""
    need_module("pidng")
    from pidng.core import RAW2DNG, DNGTags, Tag

    h, w = raw.shape
    tags = DNGTags()
    for tag, value in [
        (Tag.ImageWidth, w), (Tag.ImageLength, h), (Tag.TileWidth, w), (Tag.TileLength, h),
        (Tag.Orientation, 1), (Tag.PhotometricInterpretation, CFA), (Tag.SamplesPerPixel, 1),
        (Tag.BitsPerSample, bits), (Tag.CFARepeatPatternDim, [2, 2]), (Tag.CFAPattern, [0, 1, 1, 2]),
        (Tag.BlackLevel, 64), (Tag.WhiteLevel, (1 << bits) - 1),
        (Tag.ColorMatrix1, [[8000, 10000], [-2500, 10000], [-900, 10000], [-4200, 10000],
                            [12000, 10000], [2300, 10000], [-800, 10000], [1700, 10000], [6100, 10000]]),
        (Tag.CalibrationIlluminant1, 21), (Tag.AsShotNeutral, [[1, 2], [1, 1], [2, 3]]),
        (Tag.BaselineExposure, [[-1, 2]]), (Tag.Make, "Corvel"), (Tag.Model, "pidng"),
        (Tag.UniqueCameraModel, "Corvel pidng"), (Tag.DNGVersion, [1, 4, 0, 0]),
    ]:
        tags.set(tag, value)
    writer = RAW2DNG()
    writer.options(tags, path="", compress=True)
    return bytes(writer.convert(raw))


def pidng_as_written():
    """pidng's own file: its raw image is in IFD0, which the module refuses."""
    raw = scene((96, 128), 16, 4)
    return pidng_file(raw, 16), raw


def pidng_tile_in_subifd():
    """pidng's lossless JPEG tile (two rows per line, predictor 6, 16-bit),
    moved into a SubIFD."""
    tifffile = need_module("tifffile")
    raw = scene((96, 128), 16, 4)
    data = pidng_file(raw, 16)
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        (offset,), (count,) = tif.pages.first.tags[324].value, tif.pages.first.tags[325].value
    return tiled_dng(raw, [data[offset:offset + count]], (128, 96), black_level=64), raw


MADE = {
    "drone-cfa-16bit-nf1-tiles-dcmtk": drone_cfa_16bit,
    "cfa-two-rows-per-line-linearized-dcmtk": two_rows_per_line,
    "phone-linearraw-3x12bit-504x378-mm-dcmtk": phone_linear_raw,
    "proraw-sample-with-dcmtk-tiles": proraw_sample_completed,
    "cinema-sof1-sample-tiles-in-subifd": cinema_lossy_tiles_in_subifd,
    "pidng-raw-in-ifd0": pidng_as_written,
    "pidng-tile-in-subifd": pidng_tile_in_subifd,
}


@pytest.mark.parametrize("name", MADE)
def test_file_from_independent_writer(name, tmp_path):
    data, source = MADE[name]()
    path = tmp_path / f"{name}.dng"
    path.write_bytes(data)
    check_file(path, source)
