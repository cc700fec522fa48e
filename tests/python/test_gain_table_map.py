"""ProfileGainTableMap and ProfileGainTableMap2: dng.gain_table_map.parse
against the builder's bytes, the bounds of a hostile map, which map a file's
render takes, and the final render of made LinearRaw files against the
reference tool's."""

from __future__ import annotations

import subprocess
from pathlib import Path

import numpy as np
import pytest

import dng
import dngbuild
from conftest import require_reference_tool
from dngbuild import SRATIONAL, UNDEFINED, Entry

PGTM, PGTM2 = 52525, 52544
RNG = np.random.default_rng(26)


def smooth_gains(rows: int, cols: int, n: int, phase: float = 0.0) -> np.ndarray:
    """Gains that vary over the grid and along the table, in 0.3..3.3."""
    v, h, t = np.meshgrid(np.linspace(0, 1, rows), np.linspace(0, 1, cols),
                          np.linspace(0, 1, n), indexing="ij")
    return 1.8 + 1.5 * np.sin(3 * v + 2 * h + phase) * np.cos(2.5 * t + phase)


# (version, data type, gamma, gain range): every way the gains are stored.
STORAGES = {
    "v1": (1, 3, 1.0, (1.0, 1.0)),
    "v2-u8": (2, 0, 1.0, (0.25, 3.5)),
    "v2-u16": (2, 1, 2.2, (0.25, 3.5)),
    "v2-f16": (2, 2, 0.5, (1.0, 1.0)),
    "v2-f32": (2, 3, 1.0, (1.0, 1.0)),
}


def map_bytes(storage: str, gains: np.ndarray, byteorder: str, **kw) -> bytes:
    version, data_type, gamma, gain_range = STORAGES[storage]
    return dngbuild.gain_table_map(gains, version=version, data_type=data_type, gamma=gamma,
                                   gain_range=gain_range, byteorder=byteorder, **kw)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("storage", STORAGES)
def test_parse_reads_every_storage(storage, byteorder):
    gains = smooth_gains(3, 4, 5)
    weights = (0.07, 0.25, 0.03, 0.0, 0.35)
    data = map_bytes(storage, gains, byteorder, weights=weights, origin=(0.1, -0.2))
    m = dng.gain_table_map.parse(data, byteorder, STORAGES[storage][0])
    version, data_type, gamma, gain_range = STORAGES[storage]
    assert (m.version, m.points, m.table_points, m.data_type) == (version, (3, 4), 5, data_type)
    assert m.spacing == (0.5, 1 / 3) and m.origin == (0.1, -0.2)
    assert m.weights == pytest.approx(weights) and m.gamma == pytest.approx(gamma)
    assert m.gains.dtype == np.float32 and m.gains.shape == (3, 4, 5)
    assert not m.gains.flags.writeable
    # Quantised storage: within its step of the range.
    step = {0: 3.25 / 255, 1: 3.25 / 65535, 2: 2e-3, 3: 1e-6}[data_type]
    np.testing.assert_allclose(m.gains, gains, atol=step * 3.3)


def _header(**fields) -> bytes:
    f = dict(v=2, h=2, sv=1.0, sh=1.0, ov=0.0, oh=0.0, n=2)
    f.update(fields)
    import struct
    return struct.pack("<II4dI5f", f["v"], f["h"], f["sv"], f["sh"], f["ov"], f["oh"], f["n"],
                       0.2, 0.2, 0.2, 0.2, 0.2)


_GAINS8 = np.ones(8, "<f4").tobytes()
MALFORMED = [
    ("short header", 1, _header()[:40], "stream too short"),
    ("no table points", 1, _header(n=0), "count"),
    ("no rows", 1, _header(v=0), "count"),
    ("too many gains", 1, _header(v=4096, h=4096, n=1), "count"),
    ("gains cut off", 1, _header() + _GAINS8[:-1], "stream too short"),
    ("huge counts, few bytes", 1, _header(v=1000, h=1000, n=16), "stream too short"),
    ("zero spacing", 1, _header(sv=0.0) + _GAINS8, "spacing or origin"),
    ("NaN spacing", 1, _header(sh=float("nan")) + _GAINS8, "spacing or origin"),
    ("infinite origin", 1, _header(ov=float("inf")) + _GAINS8, "spacing or origin"),
    ("NaN gain", 1, _header() + np.array([1, 1, 1, np.nan, 1, 1, 1, 1], "<f4").tobytes(),
     "gain"),
    ("gain above 4096", 1, _header() + np.array([1, 1, 1, 5000, 1, 1, 1, 1], "<f4").tobytes(),
     "gain"),
    ("zero gain", 1, _header() + np.zeros(8, "<f4").tobytes(), "gain"),
    ("data type 4", 2, _header() + np.array([4], "<u4").tobytes()
     + np.array([1, 1, 1], "<f4").tobytes() + _GAINS8, "data type"),
    ("NaN gamma", 2, _header() + np.array([3], "<u4").tobytes()
     + np.array([np.nan, 1, 1], "<f4").tobytes() + _GAINS8, "gamma"),
    ("gamma 9", 2, _header() + np.array([3], "<u4").tobytes()
     + np.array([9, 1, 1], "<f4").tobytes() + _GAINS8, "gamma"),
    ("gain range past 4096", 2, _header() + np.array([0], "<u4").tobytes()
     + np.array([1, 1, 1e5], "<f4").tobytes() + bytes(8), "gain range"),
]


@pytest.mark.parametrize("name, version, data, what", MALFORMED, ids=[c[0] for c in MALFORMED])
def test_malformed_maps_raise_format_error(name, version, data, what):
    with pytest.raises(dng.FormatError, match=f"^Malformed ProfileGainTableMap: {what}$"):
        dng.gain_table_map.parse(data, "<", version)


def test_parse_arguments():
    data = dngbuild.gain_table_map(np.ones((2, 2, 2)))
    with pytest.raises(ValueError):
        dng.gain_table_map.parse(data, "big")
    with pytest.raises(ValueError):
        dng.gain_table_map.parse(data, "<", 3)


# ----------------------------------------------------------------------------
# Made files: which map wins, and the render against the reference

H, W = 30, 40
_y, _x = np.mgrid[0:H, 0:W]
RAW = np.dstack([(2000 + 60000 * (_x / W) ** 2 * (0.3 + 0.7 * _y / H)),
                 (1500 + 50000 * (_y / H) * (0.4 + 0.6 * _x / W)),
                 (1000 + 40000 * ((_x + _y) / (W + H)) ** 1.5)]).astype(np.uint16)


def made_file(write, byteorder, raw_map=None, ifd0_map=None, version=(1, 7, 0, 0)):
    """LinearRaw with a DefaultCrop, a BaselineExposure, and the maps given
    as (tag, bytes) in the raw IFD and IFD0."""
    raw_tags = {"DefaultCropOrigin": Entry(50719, dngbuild.RATIONAL, [(3, 1), (2, 1)]),
                "DefaultCropSize": Entry(50720, dngbuild.RATIONAL, [(34, 1), (25, 1)])}
    ifd0 = {"BaselineExposure": Entry(50730, SRATIONAL, (1, 2))}
    if raw_map is not None:
        raw_tags[raw_map[0]] = Entry(raw_map[0], UNDEFINED, raw_map[1])
    if ifd0_map is not None:
        ifd0[ifd0_map[0]] = Entry(ifd0_map[0], UNDEFINED, ifd0_map[1])
    tree = dngbuild.dng_ifds(RAW, ifd0_tags=ifd0, raw_tags=raw_tags, dng_version=version)
    tree.set("DNGBackwardVersion", [1, 6, 0, 0])
    return write(tree, byteorder=byteorder)


def reference_final(path, tmp_path):
    import tifffile

    out = tmp_path / f"final-{Path(path).stem}"
    run = subprocess.run([str(require_reference_tool()), "-16", "-tif", str(out), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and out.with_suffix(".tif").exists(), run.stdout + run.stderr
    return tifffile.imread(out.with_suffix(".tif")).astype(np.int64)


def ours_final(path):
    return dng.develop(path, look=True, transfer=True, bits=16).image.astype(np.int64)


# (name, raw IFD map, IFD0 map): each as (storage, tag, phase).
LAYOUTS = [
    ("v1-raw", ("v1", PGTM, 0.0), None),
    ("v2-ifd0-f32", None, ("v2-f32", PGTM2, 0.0)),
    ("v2-ifd0-u16-gamma", None, ("v2-u16", PGTM2, 0.7)),
    ("v2-raw-u8", ("v2-u8", PGTM2, 1.3), None),
    ("v2-ifd0-f16-gamma", None, ("v2-f16", PGTM2, 2.1)),
    # Both present: IFD0's map (the profile's) wins over the raw IFD's.
    ("both", ("v1", PGTM, 0.0), ("v2-f32", PGTM2, 1.9)),
]


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("name, raw_map, ifd0_map", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_final_render_with_the_map_as_the_reference(name, raw_map, ifd0_map, byteorder,
                                                    write, tmp_path):
    def placed(placement):
        if placement is None:
            return None
        storage, tag, phase = placement
        return tag, map_bytes(storage, smooth_gains(5, 7, 17, phase), byteorder)

    path = made_file(write, byteorder, placed(raw_map), placed(ifd0_map))
    ref = reference_final(path, tmp_path)
    ours = ours_final(path)
    assert ours.shape == ref.shape == (25, 34, 3)
    diff = np.abs(ours - ref)
    assert np.percentile(diff, 99) <= 655 and diff.mean() < 8, (diff.mean(), diff.max())
    # The map is the one the render applies, and it matters.
    winner = ifd0_map or raw_map
    m = dng.DngFile(path).profile_gain_table_map
    assert m is not None and m.version == (2 if winner[1] == PGTM2 else 1)
    np.testing.assert_allclose(m.gains, smooth_gains(5, 7, 17, winner[2]), atol=0.02)
    plain = ours_final(made_file(write, byteorder))
    assert np.abs(plain - ref).mean() > 500


def test_files_without_a_map_or_with_a_broken_one(write):
    assert dng.DngFile(made_file(write, "<")).profile_gain_table_map is None
    broken = made_file(write, "<", raw_map=(PGTM, _header(n=0)))
    with pytest.raises(dng.FormatError, match="Malformed ProfileGainTableMap: count$"):
        dng.DngFile(broken).profile_gain_table_map
    # The render passes over it.
    np.testing.assert_array_equal(ours_final(broken), ours_final(made_file(write, "<")))


def test_iphone_12_pro_header_describes_its_map():
    """The real ProRAW header (cut off before its pixels): its map, against
    a reading of the tag's bytes here (big-endian, as the file)."""
    import struct

    from conftest import require_samples

    path = require_samples() / "apple-iphone12pro-proraw-linearraw-ljpeg-tiled-mm-truncated.dng"
    f = dng.DngFile(path)
    entry = f.ifd("SubIFD 0").entry(PGTM)
    value = entry.value
    data = value.read_bytes() if isinstance(value, dng.LazyValue) else bytes(value)
    v, h, sv, sh, ov, oh, n = struct.unpack_from(">II4dI", data)
    weights = struct.unpack_from(">5f", data, 44)
    gains = np.frombuffer(data, ">f4", offset=64).reshape(v, h, n)
    m = f.profile_gain_table_map
    assert m.version == 1 and m.points == (v, h) == (6, 8) and m.table_points == n == 257
    assert m.spacing == (sv, sh) and m.origin == (ov, oh)
    assert m.weights == pytest.approx(weights, rel=1e-7)
    np.testing.assert_array_equal(m.gains, gains)
    assert len(data) == 64 + 4 * v * h * n


def test_wide_map_read_in_place_as_the_reference(write, tmp_path):
    """A map whose rows hold more gains than a row table takes (300 x 257
    per map row): the render reads the map in place, to the same picture."""
    data = dngbuild.gain_table_map(smooth_gains(2, 300, 257, 0.4), byteorder=">")
    path = made_file(write, ">", raw_map=(PGTM, data))
    diff = np.abs(ours_final(path) - reference_final(path, tmp_path))
    assert np.percentile(diff, 99) <= 655 and diff.mean() < 8, (diff.mean(), diff.max())
