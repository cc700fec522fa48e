"""dng-inspect: the text and JSON summaries, the failure handling, and the
quick-look pictures, read back with an independent PNG decoder."""

import io
import json
import re
import subprocess
import sys

import numpy as np
import pytest
from dngbuild import ASCII, DOUBLE, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Entry

import dng
from dng_inspect import cli, quicklook, summary

RAW = (np.arange(12 * 16, dtype=np.uint32) * 337 % 4096).astype(np.uint16).reshape(12, 16)
OPCODES = bytes(range(40))
BLACK_CELL = Entry("BlackLevelRepeatDim", SHORT, [2, 2])


@pytest.fixture
def full_file(make):
    """A CFA file carrying every item of the summary."""
    return make(RAW, black_level=[100, 101, 102, 103], white_level=4000,
                active_area=(2, 4, 10, 14), default_crop=((1, 2), (8, 6)),
                ifd0_tags={"CameraSerialNumber": Entry("CameraSerialNumber", ASCII, "SN-0042"),
                           "NoiseProfile": Entry("NoiseProfile", DOUBLE, [2.5e-5, 1.25e-7])},
                raw_tags={"BlackLevelRepeatDim": BLACK_CELL,
                          "OpcodeList2": Entry("OpcodeList2", UNDEFINED, OPCODES)})


def run(capsys, *args):
    """(exit status, stdout, stderr lines) of dng-inspect in this process."""
    status = cli.main([str(a) for a in args])
    out, err = capsys.readouterr()
    return status, out, err.splitlines()


def text_items(block):
    """{label: value} of one file's text block: "  label  value" lines, where
    lines of blanks and a value continue the item before (a matrix, given as
    a list of rows)."""
    items, label = {}, None
    for line in block.splitlines()[1:]:
        if match := re.fullmatch(r"  (\S.*?)  +(\S.*)", line):
            label, value = match.groups()
            items[label] = value
        else:
            more = re.fullmatch(r" {5,}(\S.*)", line).group(1)
            rows = items[label]
            items[label] = [rows, more] if isinstance(rows, str) else rows + [more]
    return items


def test_text_summary(capsys, full_file):
    status, out, err = run(capsys, full_file)
    assert status == 0 and err == []
    assert out.splitlines()[0] == full_file
    items = text_items(out)
    active = RAW[2:10, 4:14]  # statistics are of the whole array, not the active area
    assert active.size < RAW.size
    expected = {
        "make": "Corvel", "model": "Testcam 1", "unique camera model": "Corvel Testcam 1",
        "serial number": "SN-0042", "DNG version": "1.4.0.0", "raw layout": "strips",
        "geometry": "16 x 12 (width x height)", "compression": "1 (uncompressed)",
        "photometric": "32803 (CFA)", "bits per sample": "16", "samples per pixel": "1",
        "CFA pattern": "RGGB (2 x 2)", "black level": "100 101 102 103 (2 x 2 cell)",
        "white level": "4000", "linearization table": "none",
        "colour matrix 1": ["0.800 -0.250 -0.090", "-0.420 1.200 0.230", "-0.080 0.170 0.610"],
        "forward matrix 1": "absent", "as-shot neutral": "0.500 1.000 0.700",
        "illuminant 1": "17 (Standard light A)", "illuminant 2": "21 (D65)",
        "active area": "top 2, left 4, bottom 10, right 14 (10 x 8)",
        "default crop": "origin (1, 2), size 8 x 6",
        "noise profile": "slope 2.5e-05, offset 1.25e-07",
        "opcode lists": "OpcodeList2: 40 bytes", "exposure time": "1/125 s",
        "aperture": "f/2.8", "ISO speed": "ISO 200", "focal length": "50 mm",
        "baseline exposure": "+0.25 EV",
        "raw samples": f"array 12 x 16 uint16, min {RAW.min()}, max {RAW.max()}, "
                       f"mean {RAW.mean():.1f}",
    }
    for label, value in expected.items():
        assert items[label] == value, label


def test_text_of_absent_items(capsys, make):
    """A linear raw file without the optional tags: every item still shows."""
    raw = np.arange(4 * 5 * 3, dtype=np.uint16).reshape(4, 5, 3)
    path = make(raw, exif=False, make="", model="",
                ifd0_tags={"ColorMatrix2": None, "AsShotNeutral": None,
                           "CalibrationIlluminant1": None, "CalibrationIlluminant2": None},
                raw_tags={"BlackLevel": None, "WhiteLevel": None,
                          "DefaultCropOrigin": None, "DefaultCropSize": None})
    items = text_items(run(capsys, path)[1])
    assert items | {
        "make": "(none)", "model": "(none)", "unique camera model": "(none)",
        "serial number": "(none)",
        "photometric": "34892 (LinearRaw)", "samples per pixel": "3", "CFA pattern": "none",
        "black level": "none", "white level": "none", "colour matrix 2": "absent",
        "as-shot neutral": "none", "illuminant 1": "255 (Other/absent)",
        "active area": "top 0, left 0, bottom 4, right 5 (5 x 4)", "default crop": "none",
        "noise profile": "absent", "opcode lists": "none", "exposure time": "unknown",
        "aperture": "unknown", "ISO speed": "unknown", "focal length": "unknown",
        "raw samples": "array 4 x 5 x 3 uint16, min 0, max 59, mean 29.5",
    } == items


@pytest.mark.parametrize("options, label, expected", [
    (dict(compression=7, tile_size=(8, 6)), "raw layout", "tiles 8 x 6"),
    (dict(compression=7, tile_size=(8, 6)), "compression", "7 (lossless JPEG)"),
    (dict(exif_tags={"ExposureTime": (1, 250)}), "exposure time", "1/250 s"),
    (dict(exif_tags={"ExposureTime": (10, 600)}), "exposure time", "1/60 s"),
    (dict(exif_tags={"ExposureTime": (5, 2)}), "exposure time", "2.5 s"),
    (dict(exif_tags={"ExposureTime": (2, 5)}), "exposure time", "0.4 s"),
    (dict(exif_tags={"ExposureTime": (1, 1)}), "exposure time", "1 s"),
    (dict(exif_tags={"FNumber": (11, 1)}), "aperture", "f/11"),
    (dict(exif_tags={"FocalLength": (9, 2)}), "focal length", "4.5 mm"),
    (dict(exif_tags={"ISOSpeedRatings": 100}), "ISO speed", "ISO 100"),
    (dict(ifd0_tags={"BaselineExposure": Entry("BaselineExposure", SRATIONAL, (-1, 2))}),
     "baseline exposure", "-0.5 EV"),
    (dict(ifd0_tags={"BaselineExposure": Entry("BaselineExposure", SRATIONAL, (0, 1))}),
     "baseline exposure", "+0 EV"),
    (dict(ifd0_tags={"BaselineExposure": Entry("BaselineExposure", SRATIONAL, (1, 3))}),
     "baseline exposure", "+0.33 EV"),
    (dict(cfa_pattern=(2, 1, 1, 0)), "CFA pattern", "BGGR (2 x 2)"),
    (dict(cfa_pattern=(1, 0, 2, 1)), "CFA pattern", "GRBG (2 x 2)"),
    (dict(cfa_pattern=(3, 5, 1, 4)), "CFA pattern", "CYGM (2 x 2)"),
    (dict(cfa_pattern=(0, 1, 1, 2, 6, 6, 6, 6), cfa_repeat=(4, 2)), "CFA pattern", "RGGBWWWW (4 x 2)"),
    (dict(ifd0_tags={"CalibrationIlluminant1": 23, "CalibrationIlluminant2": 24}),
     "illuminant 2", "24 (ISO studio tungsten)"),
    (dict(ifd0_tags={"CalibrationIlluminant1": 14}), "illuminant 1", "14 (Cool white fluorescent)"),
    (dict(white_level=[1000, 2000, 3000], raw=np.zeros((2, 2, 3), np.uint16)),
     "white level", "1000 (per sample 1000 2000 3000)"),
    (dict(raw_tags={"LinearizationTable": Entry("LinearizationTable", SHORT, [0, 10, 4095])}),
     "linearization table", "3 entries, 0 .. 4095"),
    (dict(raw_tags={"OpcodeList1": Entry("OpcodeList1", UNDEFINED, b"\0" * 8),
                    "OpcodeList3": Entry("OpcodeList3", UNDEFINED, b"\1" * 20)}),
     "opcode lists", "OpcodeList1: 8 bytes, OpcodeList3: 20 bytes"),
])
def test_readable_values(capsys, make, options, label, expected):
    options = dict(options)
    raw = options.pop("raw", RAW)
    assert text_items(run(capsys, make(raw, **options))[1])[label] == expected


def test_json(capsys, full_file, tmp_path):
    missing = tmp_path / "missing.dng"
    status, out, err = run(capsys, "--json", full_file, missing)
    assert status == 1
    assert err == [f"dng-inspect: {missing}: No such file or directory: {missing}"]

    def no_constants(name):
        raise AssertionError(f"{name} is not JSON")

    first, second = json.loads(out, parse_constant=no_constants)
    assert second == {"path": str(missing), "error": f"No such file or directory: {missing}"}
    assert first["path"] == full_file
    meta = first["metadata"]
    assert len(meta) == 55 and "raw" not in meta  # dng.load's 56 keys but the pixels
    assert meta["cfa_pattern"] == [0, 1, 1, 2] and meta["white_level"] == 4000
    assert meta["opcode_list_2"] == {"length": 40, "hex_prefix": OPCODES[:16].hex()}
    assert meta["opcode_list_1"] is None and meta["forward_matrix_1"] is None
    assert meta["noise_profile"] == {"present": True, "slope": 2.5e-5, "offset": 1.25e-7}
    np.testing.assert_allclose(meta["color_matrix_1"][1], [-0.42, 1.2, 0.23], rtol=1e-6)
    assert first["raw"] == {"shape": [12, 16], "dtype": "uint16", "min": int(RAW.min()),
                            "max": int(RAW.max()), "mean": pytest.approx(RAW.mean())}
    # The readable part is the text output, item by item.
    text = text_items(run(capsys, full_file)[1])
    readable = {summary.LABELS[k]: v for k, v in first["readable"].items()}
    assert readable == text


def test_failures_are_reported_and_the_rest_is_done(capsys, tmp_path, make, full_file):
    garbage = tmp_path / "garbage.dng"
    garbage.write_bytes(b"not a TIFF file")
    latin1 = make(RAW, ifd0_tags={"Make": Entry("Make", ASCII, b"Caf\xe9\0")})
    missing = tmp_path / "missing.dng"
    status, out, err = run(capsys, garbage, full_file, missing, latin1)
    assert status == 1
    assert [block.splitlines()[0] for block in out.split("\n\n")] == [full_file]
    assert len(err) == 3
    assert err[0] == f"dng-inspect: {garbage}: Invalid TIFF byte order mark"
    assert err[1] == f"dng-inspect: {missing}: No such file or directory: {missing}"
    assert err[2].startswith(f"dng-inspect: {latin1}: a text tag (Make, Model, ")
    assert "not valid UTF-8" in err[2]


def test_module_entry_point(tmp_path, full_file):
    """python -m dng_inspect: exit status and streams of a real process."""
    missing = tmp_path / "missing.dng"
    proc = subprocess.run([sys.executable, "-m", "dng_inspect", full_file, str(missing)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 1
    assert proc.stdout.startswith(full_file + "\n")
    assert proc.stderr == f"dng-inspect: {missing}: No such file or directory: {missing}\n"
    usage = subprocess.run([sys.executable, "-m", "dng_inspect"], capture_output=True,
                           text=True, timeout=120)
    assert usage.returncode == 2 and "usage: dng-inspect" in usage.stderr


# ---------------------------------------------------------------------------
# Quick-look pictures

WHITE = 4000
BLACKS = [200, 400, 600, 800]  # one per cell of the 2 x 2 black level pattern
NEUTRAL = np.array([0.5, 1.0, 0.7])  # the as-shot neutral that make_dng writes
# Fractions of the black-to-white span per colour: after white balance
# (dividing by NEUTRAL) red, green and blue are 0.2, 0.6 and 0.5.
FRACTIONS = np.array([0.1, 0.6, 0.35])
BALANCED = FRACTIONS / NEUTRAL


def shown(values):
    return np.round(np.clip(values, 0, 1) ** (1 / 2.2) * 255)


def cfa_raw(pattern, height, width, blacks=BLACKS):
    """Raw CFA samples: every site at the FRACTIONS level of its colour
    above the black level of its cell; the two green sites of a cell 0.05
    above and below, so only their mean gives the green level."""
    colour = np.tile(np.array(pattern).reshape(2, 2), (height // 2, width // 2))
    black = np.tile(np.array(blacks, float).reshape(2, 2), (height // 2, width // 2))
    split = np.where(np.arange(height) % 2, -0.05, 0.05)[:, np.newaxis] * (colour == 1)
    return np.round(black + (FRACTIONS[colour] + split) * (WHITE - black)).astype(np.uint16)


def read_png(path):
    import imagecodecs

    data = path.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    image = imagecodecs.png_decode(data)
    assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3
    return image


@pytest.mark.parametrize("pattern", [(0, 1, 1, 2), (2, 1, 1, 0), (1, 0, 2, 1), (1, 2, 0, 1)])
def test_quick_look_of_cfa_data(capsys, make, tmp_path, pattern):
    """Half size; each colour from its own sites with its own black level;
    white balanced with the as-shot neutral, so the colours are exact."""
    path = make(cfa_raw(pattern, 8, 12), cfa_pattern=pattern, black_level=BLACKS,
                white_level=WHITE, raw_tags={"BlackLevelRepeatDim": BLACK_CELL})
    image = quicklook.render(dng.load(path))
    assert image.shape == (4, 6, 3)
    np.testing.assert_allclose(image.reshape(-1, 3), np.broadcast_to(shown(BALANCED), (24, 3)), atol=1)


def test_quick_look_uses_the_active_area(capsys, make, tmp_path):
    """Samples outside the active area are left out, and the CFA pattern and
    black level pattern start at its corner."""
    raw = np.full((12, 16), 65535, np.uint16)
    raw[3:11, 5:15] = cfa_raw((0, 1, 1, 2), 8, 10)
    path = make(raw, black_level=BLACKS, white_level=WHITE, active_area=(3, 5, 11, 15),
                raw_tags={"BlackLevelRepeatDim": BLACK_CELL})
    image = quicklook.render(dng.load(path))
    assert image.shape == (4, 5, 3)
    np.testing.assert_allclose(image.reshape(-1, 3), np.broadcast_to(shown(BALANCED), (20, 3)), atol=1)


def test_quick_look_applies_the_linearization_table(capsys, make, tmp_path):
    """Codes 1, 2, 3 at the red, green and blue sites map to the FRACTIONS
    levels through the table before the levels are applied."""
    codes = np.tile(np.array([[1, 2], [2, 3]], np.uint16), (2, 3))
    table = [0] + [round(f * WHITE) for f in FRACTIONS]
    path = make(codes, black_level=0, white_level=WHITE,
                raw_tags={"LinearizationTable": Entry("LinearizationTable", SHORT, table)})
    image = quicklook.render(dng.load(path))
    assert image.shape == (2, 3, 3)
    np.testing.assert_allclose(image.reshape(-1, 3), np.broadcast_to(shown(BALANCED), (6, 3)), atol=1)


def test_quick_look_of_linear_raw(capsys, make, tmp_path):
    """Full size, first three samples as colour, per-sample levels, with a
    gradient to see that rows and columns stay in place."""
    white = np.array([1000, 2000, 3000])
    black = np.array([10, 20, 30])
    level = np.linspace(0, 1, 4 * 5).reshape(4, 5, 1) * FRACTIONS
    raw = np.round(black + level * (white - black)).astype(np.uint16)
    path = make(raw, black_level=black.tolist(), white_level=white.tolist())
    image = quicklook.render(dng.load(path))
    assert image.shape == (4, 5, 3)
    np.testing.assert_allclose(image, shown(level / NEUTRAL), atol=1)


def test_png_is_the_developed_picture(capsys, make, tmp_path):
    path = make(cfa_raw((0, 1, 1, 2), 8, 12), black_level=BLACKS, white_level=WHITE,
                raw_tags={"BlackLevelRepeatDim": BLACK_CELL})
    out = tmp_path / "look.png"
    status, _, err = run(capsys, path, "--png", out)
    assert status == 0 and err == []
    expected = dng.develop(path, look=True, transfer=True, bits=8).image
    np.testing.assert_array_equal(read_png(out), expected)


def test_png_of_a_file_develop_refuses_is_the_quick_look(capsys, make, tmp_path):
    """Other CFA colours load but are not developed: the picture is the
    grey quick look of the cell means, and stderr says why."""
    raw = np.tile(np.array([[1000, 2000], [3000, 4000]], np.uint16), (3, 4))
    path = make(raw, cfa_pattern=(3, 5, 1, 4), black_level=0, white_level=5000)
    out = tmp_path / "look.png"
    status, _, err = run(capsys, path, "--png", out)
    assert status == 0
    assert len(err) == 1 and "not developed (Unsupported CFA pattern: 2x2 [3 5 1 4])" in err[0]
    image = read_png(out)
    assert image.shape == (3, 4, 3)
    assert (image == shown(2500 / 5000)).all()


def test_png_names(capsys, make, tmp_path):
    """One file: OUT is the picture, or a directory when it is one. Several
    files: OUT is a directory of <stem>.png, repeated stems numbered."""
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first, second = tmp_path / "a" / "x.dng", tmp_path / "b" / "x.dng"
    first.write_bytes(open(make(RAW), "rb").read())
    second.write_bytes(open(make(RAW[:8]), "rb").read())
    other = tmp_path / "a" / "y.dng"
    other.write_bytes(b"broken")

    status, _, err = run(capsys, first, other, second, "--png", tmp_path / "out")
    assert status == 1 and len(err) == 1 and str(other) in err[0]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["x-2.png", "x.png"]
    assert read_png(tmp_path / "out" / "x.png").shape[0] == 12
    assert read_png(tmp_path / "out" / "x-2.png").shape[0] == 8

    assert run(capsys, first, "--png", tmp_path / "single.png")[0] == 0
    assert read_png(tmp_path / "single.png").shape == (12, 16, 3)
    assert run(capsys, first, "--png", tmp_path / "a")[0] == 0
    assert read_png(tmp_path / "a" / "x.png").shape == (12, 16, 3)


def test_png_write_failure(capsys, full_file, tmp_path):
    """A picture that cannot be written is a failure of that file; the
    summary is printed all the same."""
    blocker = tmp_path / "file"
    blocker.write_bytes(b"")
    status, out, err = run(capsys, full_file, "--png", blocker / "look.png")
    assert status == 1 and out.startswith(full_file)
    assert len(err) == 1 and err[0].startswith(f"dng-inspect: {full_file}: ")


def test_real_camera_file(capsys, samples, tmp_path):
    """An uncompressed GoPro file: the statistics agree with an independent
    reader, and the picture is the developed image, full size."""
    rawpy = pytest.importorskip("rawpy")
    path = samples / "gopro-hero6-sdk-cfa-uncompressed-16bit-subifd.dng"
    out = tmp_path / "gopro.png"
    status, text, _ = run(capsys, "--json", path, "--png", out)
    assert status == 0
    (doc,) = json.loads(text)
    assert doc["readable"]["make"] == "GoPro" and doc["readable"]["cfa_pattern"] == "RGGB (2 x 2)"
    assert doc["readable"]["opcode_lists"] == "OpcodeList2: 8836 bytes"
    with rawpy.imread(str(path)) as reference:
        raw = reference.raw_image
        assert doc["raw"]["shape"] == list(raw.shape)
        assert (doc["raw"]["min"], doc["raw"]["max"]) == (raw.min(), raw.max())
        assert doc["raw"]["mean"] == pytest.approx(raw.mean(dtype=np.float64))
    assert read_png(out).shape == (3000, 4000, 3)


# ---------------------------------------------------------------------------
# Folder mode


@pytest.fixture
def folder(tmp_path, write):
    """A folder of two good files, a broken one, a file of another kind and
    a subfolder with one more good file."""
    from dngbuild import make_dng

    root = tmp_path / "shots"
    (root / "sub").mkdir(parents=True)
    (root / "b.DNG").write_bytes(make_dng(RAW, model="Testcam 2"))
    (root / "a.dng").write_bytes(make_dng(np.zeros((4, 6, 3), np.uint16), compression=7,
                                          tile_size=(6, 4)))
    (root / "c.gpr").write_bytes(b"not a TIFF file")
    (root / "notes.txt").write_text("not a DNG file")
    (root / "sub" / "d.dng").write_bytes(make_dng(RAW[:8]))
    return root


def folder_lines(root, recursive=False):
    """The expected text lines of the folder fixture."""
    lines = [
        f"{root / 'a.dng'}\tTestcam 1\t6 x 4\t7 (lossless JPEG)\tok",
        f"{root / 'b.DNG'}\tTestcam 2\t16 x 12\t1 (uncompressed)\tok",
        f"{root / 'c.gpr'}\t-\t-\t-\tfailed\tFormatError: Invalid TIFF byte order mark",
    ]
    if recursive:
        lines.append(f"{root / 'sub' / 'd.dng'}\tTestcam 1\t16 x 8\t1 (uncompressed)\tok")
    return lines


@pytest.mark.parametrize("recursive", [False, True])
def test_folder_mode_lines(capsys, folder, recursive):
    args = [folder, "-r"] if recursive else [folder]
    status, out, err = run(capsys, *args)
    assert status == 1 and err == []
    assert out.splitlines() == folder_lines(folder, recursive)


def test_folder_mode_takes_files_too_and_exits_0_when_all_load(capsys, folder, full_file):
    (folder / "c.gpr").unlink()
    status, out, _ = run(capsys, full_file, folder)
    assert status == 0
    assert out.splitlines() == [f"{full_file}\tTestcam 1\t16 x 12\t1 (uncompressed)\tok",
                                *folder_lines(folder)[:2]]


def test_folder_mode_goes_on_after_any_failure(capsys, tmp_path, make):
    """A missing file, and a text tag that is not UTF-8 (which load_many
    does not hand out as a file failure): the files after them are read."""
    root = tmp_path / "mixed"
    root.mkdir()
    for name, path in [("1.dng", make(RAW)),
                       ("2.dng", make(RAW, ifd0_tags={"Make": Entry("Make", ASCII, b"Caf\xe9\0")})),
                       ("3.dng", make(RAW))]:
        (root / name).write_bytes(open(path, "rb").read())
    (root / "4.dng").symlink_to(root / "gone.dng")
    status, out, _ = run(capsys, root)
    assert status == 1
    fields = [line.split("\t") for line in out.splitlines()]
    assert [f[4] for f in fields] == ["ok", "failed", "ok", "failed"]
    assert fields[1][5].startswith("FormatError: a text tag (Make, Model")
    assert fields[3][5] == f"FileNotFoundError: No such file or directory: {root / '4.dng'}"


def test_folder_mode_json_lines_are_flushed_one_by_one(folder, full_file, capsys):
    """One object per line, each written and flushed before the next file's:
    the objects of list mode, failures with their error class."""
    from dng_inspect import folder as folder_mode

    class Stream(io.StringIO):
        def __init__(self):
            super().__init__()
            self.at_flush = []

        def flush(self):
            self.at_flush.append(self.getvalue())

    stream = Stream()
    files = folder_mode.find_files([str(folder)], recursive=False)
    assert folder_mode.run(files, True, stream) == 1
    lines = stream.getvalue().splitlines()
    assert [s.count("\n") for s in stream.at_flush] == [1, 2, 3]
    documents = [json.loads(line) for line in lines]
    assert documents[2] == {"path": str(folder / "c.gpr"), "error": "Invalid TIFF byte order mark",
                            "error_type": "FormatError"}
    assert documents[1]["readable"]["model"] == "Testcam 2"
    assert documents[1]["raw"]["shape"] == [12, 16]
    assert documents[0]["metadata"]["raw_ifd"] == "SubIFD 0"

    # The command prints the same lines.
    status, out, _ = run(capsys, "--json", folder)
    assert status == 1 and out.splitlines() == lines


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("tqdm_installed", [True, False])
def test_folder_mode_progress_bar_on_a_terminal(capsys, monkeypatch, folder, tqdm_installed):
    if tqdm_installed:
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    status, out, _ = run(capsys, folder)
    assert status == 1 and out.splitlines() == folder_lines(folder)
    if tqdm_installed:
        assert "3/3" in terminal.getvalue() and "file/s" in terminal.getvalue()
    else:
        assert terminal.getvalue() == ""


def test_folder_mode_progress_bar_only_on_a_terminal(capsys, folder):
    pytest.importorskip("tqdm")
    assert run(capsys, folder)[2] == []  # capsys's stderr is no terminal


def test_png_needs_files(capsys, folder, tmp_path):
    with pytest.raises(SystemExit) as exit_:
        run(capsys, folder, "--png", tmp_path / "out")
    assert exit_.value.code == 2
    assert "--png takes files, not folders" in capsys.readouterr().err


# ---------------------------------------------------------------------------
# Header-only reading, the tag listing and the preview


def test_no_stats_reads_the_directories_alone(capsys, full_file, monkeypatch):
    """--no-stats: every line of the summary but the raw statistics, which
    give the shape alone; the pixels are never read."""
    _, full, _ = run(capsys, full_file)
    _, full_json, _ = run(capsys, full_file, "--json")
    monkeypatch.setattr(cli.dng, "load", None)  # a call would fail
    status, out, err = run(capsys, full_file, "--no-stats")
    assert (status, err) == (0, [])
    ours, theirs = text_items(out), text_items(full)
    assert ours.pop("raw samples") == "array 12 x 16 uint16, not read"
    theirs.pop("raw samples")
    assert ours == theirs
    document = json.loads(run(capsys, full_file, "--no-stats", "--json")[1])[0]
    expected = json.loads(full_json)[0]
    assert document["raw"] == {"shape": [12, 16], "dtype": "uint16"}
    assert document["metadata"] == expected["metadata"]


def test_tags_lists_every_directory(capsys, full_file, monkeypatch):
    """--tags: a heading per directory and a line per tag with its name,
    number, type and value; big values are shown by their size, not read."""
    monkeypatch.setattr(cli.dng, "load", None)
    status, out, _ = run(capsys, full_file, "--tags")
    assert status == 0
    headings = re.findall(r"^  \[(.+?)\] at \d+, \d+ entries$", out, re.M)
    assert headings == ["IFD0", "SubIFD 0", "Exif"]
    assert re.search(r"^    FocalLength +37386  RATIONAL\[1\] +50/1$", out, re.M)
    assert re.search(r"^    Make +271  ASCII\[7\] +Corvel$", out, re.M)
    assert re.search(r"^    OpcodeList2 +51009  UNDEFINED\[40\] +00 01 02 .* 0f \.\.\. \(40 bytes\)$",
                     out, re.M)
    assert re.search(r"^    ColorMatrix1 +50721  SRATIONAL\[9\] +8000/10000 .* \.\.\. \(9 values\)$",
                     out, re.M)
    document = json.loads(run(capsys, full_file, "--tags", "--json")[1])[0]
    ifd0 = document["ifds"][0]
    assert ifd0["name"] == "IFD0" and {"tag": 271, "name": "Make", "type": "ASCII", "count": 7,
                                       "value": "Corvel"} in ifd0["entries"]


def test_tags_do_not_read_big_values(capsys, make):
    """A value over 256 bytes is listed by its size: the listing never reads
    it (here it lies past the end of the file)."""
    path = make(RAW, ifd0_tags={65000: Entry(65000, UNDEFINED, None, count=5000,
                                             word=0x7FFF0000)})
    status, out, _ = run(capsys, path, "--tags")
    assert status == 0
    assert re.search(r"^    Tag 0xFDE8 +65000  UNDEFINED\[5000\] +\(5000 bytes, not read\)$",
                     out, re.M)


def test_preview_writes_the_largest(capsys, make, tmp_path):
    """--preview OUT: the largest preview as PNG, equal to DngFile.preview();
    a file without one is reported and the others are still done."""
    import dng

    with_preview = make(RAW, preview="after")
    without = make(RAW, thumbnail=False)
    status, _, err = run(capsys, with_preview, without, "--no-stats", "--preview", tmp_path / "p/")
    assert status == 1
    assert err == [f"dng-inspect: {without}: the file has no preview image"]
    with dng.DngFile(with_preview) as f:
        expected = f.preview()
    assert expected.shape == (24, 32, 3)
    stem = with_preview.rsplit("/", 1)[1].removesuffix(".dng")
    assert np.array_equal(read_png(tmp_path / "p" / f"{stem}.png"), expected)
