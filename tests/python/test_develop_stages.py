"""dng.develop, stages 1 to 3: stage 1 as load_raw gives it, linearisation
and the demosaic against the format's reference tool (dng_validate) on made
files of every coding and level layout and on the shared samples, the
JPEG XL sample scale, and the arguments."""

from __future__ import annotations

import io
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dng
import dngbuild
from conftest import SAMPLES, require_reference_tool, require_samples

HERO6 = "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"
SRATIONAL, SHORT = dngbuild.SRATIONAL, dngbuild.SHORT


def reference(path: Path | str, tmp_path: Path, *stages: int) -> dict[int, np.ndarray]:
    """The reference tool's stage images of a file, 16-bit, {stage: array}."""
    import tifffile

    args = [str(require_reference_tool()), "-16"]
    for s in stages:
        args += [f"-{s}", str(tmp_path / f"s{s}")]
    run = subprocess.run(args + [str(path)], capture_output=True, text=True, timeout=300)
    out = {}
    for s in stages:
        tif = tmp_path / f"s{s}.tif"
        assert tif.exists(), run.stdout + run.stderr
        out[s] = tifffile.imread(tif)
    return out


def as_16(image: np.ndarray) -> np.ndarray:
    return np.rint(image.astype(np.float64) * 65535).astype(np.int64)


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    mse = np.mean(((a.astype(np.float64) - b) / 65535.0) ** 2)
    return float(10 * np.log10(1 / mse))


# ----------------------------------------------------------------------------
# Made files against the reference

RNG = np.random.default_rng(5)
RAW12 = RNG.integers(0, 4096, (30, 44), dtype=np.uint16)

# Level layouts the linearisation must follow: {name: make_dng options}.
LEVELS = {
    "black-and-white": dict(black_level=200, white_level=4000),
    "black-repeat-2x2": dict(black_level=[100, 300, 200, 50], white_level=4000,
                             raw_tags={"BlackLevelRepeatDim": dngbuild.Entry(
                                 "BlackLevelRepeatDim", SHORT, [2, 2])}),
    "black-repeat-rows": dict(black_level=[90, 240], white_level=4095,
                              raw_tags={"BlackLevelRepeatDim": dngbuild.Entry(
                                  "BlackLevelRepeatDim", SHORT, [2, 1])}),
    "table": dict(white_level=65535, raw_tags={"LinearizationTable": dngbuild.Entry(
        "LinearizationTable", SHORT, [min(65535, i * i // 256) for i in range(3000)])}),
    "deltas-in-active-area": dict(
        black_level=100, white_level=4000, active_area=(3, 5, 29, 41),
        default_crop=((0, 0), (36, 26)),
        raw_tags={"BlackLevelDeltaH": dngbuild.Entry(
                      "BlackLevelDeltaH", SRATIONAL,
                      [(int(v), 4) for v in RNG.integers(-40, 400, 36)]),
                  "BlackLevelDeltaV": dngbuild.Entry(
                      "BlackLevelDeltaV", SRATIONAL,
                      [(int(v), 2) for v in RNG.integers(-40, 200, 26)])}),
    "odd-active-area": dict(black_level=64, active_area=(1, 3, 28, 40),
                            default_crop=((0, 0), (37, 27))),
    # Signed levels below zero, held at 0 as the reference holds them; the
    # deltas keep their sign.
    "negative-black": dict(white_level=4000, raw_tags={"BlackLevel": dngbuild.Entry(
        "BlackLevel", SRATIONAL, [(-5, 1)])}),
    "negative-black-repeat-and-deltas": dict(
        white_level=4000,
        raw_tags={"BlackLevelRepeatDim": dngbuild.Entry("BlackLevelRepeatDim", SHORT, [2, 2]),
                  "BlackLevel": dngbuild.Entry("BlackLevel", SRATIONAL,
                                               [(-5, 1), (30, 1), (-25, 2), (7, 1)]),
                  "BlackLevelDeltaV": dngbuild.Entry(
                      "BlackLevelDeltaV", SRATIONAL,
                      [(int(v), 2) for v in RNG.integers(-40, 200, 30)])}),
}


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("levels", LEVELS)
def test_stages_2_and_3_follow_the_reference(levels, byteorder, write, tmp_path):
    path = write(dngbuild.make_dng(RAW12, byteorder, bits_per_sample=12, **LEVELS[levels]))
    ref = reference(path, tmp_path, 2, 3)
    two = dng.develop(path, stage=2)
    three = dng.develop(path, stage=3)
    assert two.image.dtype == np.float32 and two.image.shape == ref[2].shape
    assert three.image.shape == ref[3].shape
    # Stage 2 is the reference's to the unit: one table rounded once for a
    # black level the same everywhere, 8.8 fixed point for varying ones;
    # stage 3 too, the bilinear averages rounded half up.
    np.testing.assert_array_equal(as_16(two.image), ref[2])
    np.testing.assert_array_equal(as_16(three.image), ref[3])
    assert two.skipped_opcodes == ()


def test_load_reports_a_negative_black_as_stored(write):
    path = write(dngbuild.make_dng(RAW12, bits_per_sample=12,
                                   **LEVELS["negative-black"]))
    assert np.array_equal(dng.load(path)["black_level"], [-5.0])


def test_linear_raw_passes_through_stage_3(write, tmp_path):
    raw = RNG.integers(0, 1024, (20, 26, 3), dtype=np.uint16)
    path = write(dngbuild.make_dng(raw, bits_per_sample=10, black_level=16, white_level=1000))
    ref = reference(path, tmp_path, 2, 3)
    two, three = dng.develop(path, stage=2), dng.develop(path, stage=3)
    assert two.image.shape == three.image.shape == (20, 26, 3)
    assert np.array_equal(two.image, three.image)
    assert np.abs(as_16(three.image) - ref[3]).max() <= 1


# Every coding stage 1 decodes: {name: make_dng options}, 12-bit values
# where the coding allows.
CODINGS = {
    "uncompressed-16": dict(bits_per_sample=16),
    "packed-8": dict(bits_per_sample=8, packed=True),
    "packed-12-tiles": dict(bits_per_sample=12, packed=True, tile_size=(16, 16)),
    "packed-14": dict(bits_per_sample=14, packed=True),
    "ljpeg-tiles": dict(bits_per_sample=12, compression=7, tile_size=(16, 16)),
    "ljpeg-strips": dict(bits_per_sample=12, compression=7),
}


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("coding", CODINGS)
def test_stage_1_is_the_reference_raw(coding, byteorder, write, tmp_path):
    bits = CODINGS[coding]["bits_per_sample"]
    raw = (RAW12.astype(np.uint32) * ((1 << bits) - 1) // 4095).astype(np.uint16)
    path = write(dngbuild.make_dng(raw, byteorder, **CODINGS[coding]))
    one = dng.develop(path, stage=1)
    assert one.stage == 1 and one.image.dtype == np.uint16
    assert np.array_equal(one.image, dng.load_raw(path))
    assert np.array_equal(one.image, reference(path, tmp_path, 1)[1])


def test_stage_1_of_lossy_jpeg_is_the_reference_raw(samples, tmp_path):
    # LinearRaw in 8-bit baseline JPEG tiles, as Camera Raw writes it.
    path = samples / "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng"
    one = dng.develop(path, stage=1).image
    assert np.abs(one.astype(int) - reference(path, tmp_path, 1)[1]).max() <= 1


# ----------------------------------------------------------------------------
# JPEG XL: the stored values, or 16 bits when WhiteLevel is above the depth


def _jxl_file(bits: int, white: int | None, byteorder: str = "<",
              bits_per_sample: int | None = None) -> tuple[bytes, np.ndarray]:
    """A JPEG XL file of RAW12 scaled to `bits`; white None: no WhiteLevel tag."""
    jxlbuild = pytest.importorskip("jxlbuild")
    if shutil.which("cjxl") is None:
        pytest.skip("cjxl (libjxl-tools) not installed")
    if not dng.build_info()["jpeg_xl"]:
        pytest.skip("this build has no JPEG XL decoder")
    image = (RAW12.astype(np.uint32) * ((1 << bits) - 1) // 4095).astype(np.uint16)
    data, expected = jxlbuild.cjxl_dng(
        image, bits, tile=(32, 16), byteorder=byteorder, white_level=white,
        bits_per_sample=bits_per_sample,
        raw_tags={"WhiteLevel": None} if white is None else None)
    return data, expected


@pytest.mark.parametrize("bits", [8, 10, 12, 16])
def test_jxl_keeps_stored_values_when_white_fits(bits, write, tmp_path):
    data, expected = _jxl_file(bits, (1 << bits) - 1)
    path = write(data)
    one = dng.develop(path, stage=1).image
    assert np.array_equal(one, expected)
    assert np.array_equal(dng.load_raw(path), expected)
    if bits in (8, 16):  # the reference tool agrees at these depths only
        assert np.array_equal(one, reference(path, tmp_path, 1)[1])


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("bits", [10, 12])
@pytest.mark.parametrize("white", [65535, None], ids=["white-tag", "default-white"])
def test_jxl_scales_to_16_bits_when_white_is_above(bits, white, byteorder, write, tmp_path):
    # A stream of fewer bits than BitsPerSample 16, with the white of 16
    # bits: the tag's, or without it the default, 2^16 - 1.
    data, stored = _jxl_file(bits, white, byteorder, bits_per_sample=16)
    path = write(data)
    one = dng.develop(path, stage=1).image
    # value * 65535 / (2^bits - 1), rounded in libjxl's float arithmetic.
    scaled = np.rint(stored.astype(np.float64) * 65535 / ((1 << bits) - 1))
    assert np.abs(one - scaled).max() <= 1
    ref = reference(path, tmp_path, 1, 2)
    assert np.array_equal(one, ref[1])
    assert np.abs(as_16(dng.develop(path, stage=2).image) - ref[2]).max() <= 1


# ----------------------------------------------------------------------------
# The demosaic at the edges: the reference mirrors stage 2, whatever lies
# outside the ActiveArea


@pytest.mark.parametrize("margin", [0, 1, 2, 5])
def test_bilinear_edges_mirror_stage_2_not_the_margin(margin, write, tmp_path):
    h, w = 24, 30
    raw = RNG.integers(1000, 60000, (h + 2 * margin, w + 2 * margin), dtype=np.uint16)
    path = write(dngbuild.make_dng(raw, active_area=(margin, margin, h + margin, w + margin),
                                   default_crop=((0, 0), (w, h))))
    ref = reference(path, tmp_path, 3)[3]
    three = as_16(dng.develop(path, stage=3).image)
    assert three.shape == (h, w, 3)
    assert np.abs(three - ref).max() <= 1


@pytest.mark.parametrize("cfa", [(0, 1, 1, 2), (2, 1, 1, 0), (1, 0, 2, 1), (1, 2, 0, 1)])
def test_bilinear_matches_opencv_inside_in_every_phase(cfa):
    cv2 = pytest.importorskip("cv2")
    mosaic = RNG.integers(0, 65536, (40, 52), dtype=np.uint16)
    # OpenCV names a pattern by the colours of row 1, columns 1 and 2.
    code = {(0, 1, 1, 2): cv2.COLOR_BayerBG2RGB, (2, 1, 1, 0): cv2.COLOR_BayerRG2RGB,
            (1, 0, 2, 1): cv2.COLOR_BayerGB2RGB, (1, 2, 0, 1): cv2.COLOR_BayerGR2RGB}[cfa]
    ours = as_16(dng._core._demosaic(mosaic.astype(np.float32) / 65535, list(cfa), "bilinear",
                                     True, 2))
    theirs = cv2.cvtColor(np.pad(mosaic, 2, mode="reflect"), code)[2:-2, 2:-2]
    assert np.abs(ours - theirs).max() <= 1


def test_unsupported_cfa_is_refused(make):
    raw = RAW12
    six = make(raw, cfa_repeat=(2, 3), cfa_pattern=(0, 1, 2, 1, 2, 0))
    with pytest.raises(dng.UnsupportedError, match=r": Unsupported CFA pattern: 2x3 \[0 1 2 1 2 0\]"):
        dng.develop(six, stage=3)
    # Stages before the demosaic do not need the pattern.
    assert dng.develop(six, stage=2).image.shape == raw.shape


# ----------------------------------------------------------------------------
# Real samples


def _samples_read_by_the_reference() -> list[str]:
    # The reference tool refuses the others: the apertus file (one strip
    # for two), the Blackmagic one (lossy JPEG under Compression 7) and the
    # OpenImageIO one (no ColorMatrix1).
    return ["canon-550d-magiclantern-cfa-uncompressed-14bit-ifd0.dng",
            "canon-6d-acr-linearraw-lossyjpeg-tiled.dng",
            "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng",
            HERO6, "gopro-hero6-sdk-cfa-ljpeg-tiled-mm.dng",
            "gopro-hero6-sdk-cfa-uncompressed-16bit-subifd.dng",
            "gopro-fusion-sdk-cfa-ljpeg-tiled-240x288.dng"]


@pytest.mark.slow
@pytest.mark.parametrize("name", _samples_read_by_the_reference())
def test_samples_against_the_reference(name, tmp_path):
    path = require_samples() / name
    ref = reference(path, tmp_path, 1, 2, 3)
    one = dng.develop(path, stage=1).image
    if one.dtype == np.uint16 and ref[1].dtype == np.uint8:
        one = one.astype(np.uint8)
    assert np.array_equal(one, ref[1].reshape(one.shape))
    # To the unit, the GoPro lens shading (GainMap) and the Fusion's warp
    # (WarpRectilinear, every block's edges included) with them.
    two = dng.develop(path, stage=2)
    assert two.skipped_opcodes == ()
    np.testing.assert_array_equal(as_16(two.image), ref[2].reshape(two.image.shape))
    three = dng.develop(path, stage=3)
    np.testing.assert_array_equal(as_16(three.image), ref[3].reshape(three.image.shape))


@pytest.mark.slow
def test_mhc_and_bilinear_on_hero6_stage_2(tmp_path):
    # The reference's own stage 2 demosaiced: bilinear is its stage 3;
    # MHC differs from it as a better method does.
    path = require_samples() / HERO6
    ref = reference(path, tmp_path, 2, 3)
    mosaic = ref[2].astype(np.float32) / 65535
    bilinear = as_16(dng._core._demosaic(mosaic, [0, 1, 1, 2], "bilinear", True, None))
    np.testing.assert_array_equal(bilinear, ref[3])
    mhc = as_16(dng._core._demosaic(mosaic, [0, 1, 1, 2], "mhc", True, None))
    assert psnr(mhc, ref[3]) >= 40


# ----------------------------------------------------------------------------
# The call


def test_sources_and_result(make):
    path = make(RAW12, bits_per_sample=12)
    by_path = dng.develop(path, stage=3, demosaic="mhc", threads=1)
    assert isinstance(by_path, dng.Developed)
    assert by_path.stage == 3 and by_path.image.shape == (30, 44, 3)
    data = Path(path).read_bytes()
    with open(path, "rb") as f:
        by_file = dng.develop(f, stage=3, demosaic="mhc")
    for other in (by_file, dng.develop(io.BytesIO(data), stage=3, demosaic="mhc"),
                  dng.develop(memoryview(data), stage=3, demosaic="mhc", threads=2)):
        assert np.array_equal(other.image, by_path.image)
    with pytest.raises(AttributeError):
        by_path.stage = 2  # frozen


@pytest.mark.parametrize("kwargs, error", [
    (dict(stage=0), ValueError), (dict(stage=True), ValueError), (dict(stage="raw"), ValueError),
    (dict(demosaic="ahd"), ValueError), (dict(demosaic=1), TypeError),
    (dict(space="adobe"), ValueError), (dict(bits=12), ValueError),
    (dict(look=1), TypeError), (dict(threads=0), ValueError), (dict(threads=1.5), TypeError),
])
def test_bad_arguments(kwargs, error, make):
    with pytest.raises(error):
        dng.develop(make(RAW12), **kwargs)


@pytest.mark.parametrize("kwargs, message", [
    (dict(stage=2, bits=8), "bits=8 has no effect at stage 2: it applies to the final picture"),
    (dict(stage=3, look=True), "look=True has no effect at stage 3"),
    (dict(stage=1, space="xyz"), "space='xyz' has no effect at stage 1"),
    (dict(stage=3, orient=False), "orient=False has no effect at stage 3"),
    (dict(stage=2, demosaic="mhc"), "demosaic='mhc' has no effect at stage 2: the demosaic makes stage 3"),
    (dict(stage=1, half=True), "half=True has no effect at stage 1"),
])
def test_an_option_that_does_nothing_at_the_stage_is_refused(kwargs, message, make):
    """Silently ignoring look=True at stage 3 would hand back a picture that
    is not what was asked for; DngFile.develop checks the same way."""
    path = make(RAW12)
    with pytest.raises(ValueError, match=re.escape(message)):
        dng.develop(path, **kwargs)
    with dng.DngFile(path) as f, pytest.raises(ValueError, match=re.escape(message)):
        f.develop(**kwargs)
    # The defaults, spelled out, are no request.
    dng.develop(path, stage=2, space="srgb", bits=None, demosaic="bilinear", half=False)


@pytest.mark.parametrize("options", [
    {}, dict(space="rec2020", bits=16, transfer=True), dict(bits=8, look=True, orient=False),
])
def test_final_is_the_render_of_stage_3(make, options):
    """The pipeline's final stage renders its own stage 3 with the file's
    colour, in any space and sample type."""
    path = make(RAW12)
    final = dng.develop(path, **options).image
    stage3 = dng.develop(path, stage=3).image
    expected = dng._core._render(stage3, path, {"bits": None, **options})
    assert final.dtype == expected.dtype and final.shape == expected.shape
    np.testing.assert_array_equal(final, expected)


def test_damaged_levels_are_format_errors(make):
    short_delta = {"BlackLevelDeltaH": dngbuild.Entry("BlackLevelDeltaH", SRATIONAL, [(1, 1)] * 3)}
    with pytest.raises(dng.FormatError, match="BlackLevelDeltaH count"):
        dng.develop(make(RAW12, raw_tags=short_delta), stage=2)
    with pytest.raises(dng.FormatError, match="WhiteLevel is not above"):
        dng.develop(make(RAW12, black_level=500, white_level=400), stage=2)
    with pytest.raises(dng.FormatError, match="ActiveArea"):
        dng.develop(make(RAW12, active_area=(0, 0, 31, 44)), stage=2)


@pytest.mark.parametrize("source_kind", ["path", "bytesio"])
def test_dng_file_develops_as_develop(make, source_kind):
    """DngFile.develop takes develop's keywords and gives its results, from
    the file it holds open."""
    path = make(RAW12)
    source = path if source_kind == "path" else io.BytesIO(Path(path).read_bytes())
    with dng.DngFile(source) as f:
        for options in ({"stage": 2}, {"bits": 16, "space": "prophoto"}):
            ours = f.develop(**options)
            theirs = dng.develop(path, **options)
            assert ours.stage == theirs.stage and ours.skipped_opcodes == theirs.skipped_opcodes
            np.testing.assert_array_equal(ours.image, theirs.image)
        with pytest.raises(ValueError, match="bits"):
            f.develop(bits=12)
    with pytest.raises(ValueError, match="closed"):
        f.develop()
