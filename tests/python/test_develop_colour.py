"""The final render (src/develop/colour.*, render.*): the colour transform a
file asks for against a second implementation written here in NumPy, the
crop, scale and orientation, and the render against the reference tool's
own (dng_validate -tif) from its stage 3 image."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

import dng
from dng import _core

from conftest import ROOT, require_reference_tool, require_samples

sys.path.insert(0, str(ROOT / "tests"))
import ciede2000  # noqa: E402
import dngbuild  # noqa: E402
from dngbuild import LONG, RATIONAL, SHORT, SRATIONAL, Entry  # noqa: E402

tifffile = pytest.importorskip("tifffile")


D50 = (0.3457, 0.3585)
CM1 = np.array(dngbuild.COLOR_MATRIX_1, float)[:, 0].reshape(3, 3) / 10000  # illuminant A
CM2 = np.array(dngbuild.COLOR_MATRIX_2, float)[:, 0].reshape(3, 3) / 10000  # D65
FM = np.array([[0.70, 0.15, 0.10], [0.28, 0.68, 0.04], [0.02, 0.10, 0.70]])


# ---------------------------------------------------------------------------
# A second implementation of the colour transform


def xyz(xy):
    x, y = xy
    return np.array([x / y, 1.0, (1 - x - y) / y])


def bradford(src, dst):
    cone = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367],
                     [0.0389, -0.0685, 1.0296]])
    gain = (cone @ xyz(dst)) / (cone @ xyz(src))
    return np.linalg.inv(cone) @ np.diag(gain) @ cone


def inverse_cct_weight(t, t1, t2):
    """Weight of the colder illuminant (t1 < t2) at temperature t."""
    if t <= t1:
        return 1.0
    if t >= t2:
        return 0.0
    return (1 / t - 1 / t2) / (1 / t1 - 1 / t2)


def expected_camera_to_xyz(cm, white, fm=None, calibration=None, balance=None):
    """Camera to XYZ D50 for a white, with the matrices already blended."""
    ab = np.diag(balance) if balance is not None else np.eye(3)
    cc = calibration if calibration is not None else np.eye(3)
    to_camera = ab @ cc @ cm
    cam_white = to_camera @ xyz(white)
    cam_white = cam_white / cam_white.max()
    if fm is not None:
        fm = np.diag(xyz(D50) / fm.sum(axis=1)) @ fm
        to_ref = np.linalg.inv(ab @ cc)
        return fm @ np.diag(1 / (to_ref @ cam_white)) @ to_ref, cam_white
    pcs_to_camera = to_camera @ bradford(D50, white)
    pcs_to_camera /= (pcs_to_camera @ xyz(D50)).max()
    return np.linalg.inv(pcs_to_camera), cam_white


def rationals(m):
    return [(int(round(v * 1_000_000)), 1_000_000) for v in np.ravel(m)]


def colour_file(write, *, byteorder="<", raw=None, ifd0=None, raw_tags=None):
    """A small LinearRaw file with the given colour tags in IFD0."""
    if raw is None:
        raw = np.full((4, 6, 3), 20000, np.uint16)
    tree = dngbuild.dng_ifds(raw, ifd0_tags=ifd0, raw_tags=raw_tags)
    return write(tree, byteorder=byteorder)


def neutral_tag(neutral):
    return Entry(50728, RATIONAL, [(int(round(v * 1_000_000)), 1_000_000) for v in neutral])


# ---------------------------------------------------------------------------
# Temperature and the white balance


@pytest.mark.parametrize("xy, kelvin", [
    ((0.4476, 0.4074), 2856),  # standard light A
    ((0.3457, 0.3585), 5003),  # D50
    ((0.3127, 0.3290), 6504),  # D65
    ((0.2990, 0.3149), 7504),  # D75
])
def test_correlated_colour_temperature(xy, kelvin):
    assert _core._temperature(*xy) == pytest.approx(kelvin, abs=3)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("kelvin_target", [2400, 4200, 5003, 12000])
def test_two_illuminants_neutral_to_white(write, byteorder, kelvin_target):
    """A neutral made with the blend of ColorMatrix1 (A) and 2 (D65) at a
    white is found back to that white, with inverse-CCT weights; past either
    illuminant the nearer matrix is used alone."""
    whites = {2400: (0.4770, 0.4137), 4200: (0.3725, 0.3751), 5003: D50, 12000: (0.2712, 0.2792)}
    white = whites[kelvin_target]
    t = _core._temperature(*white)
    g = inverse_cct_weight(t, 2850, 6500)
    cm = g * CM1 + (1 - g) * CM2
    neutral = cm @ xyz(white)
    neutral /= neutral.max()
    path = colour_file(write, byteorder=byteorder, ifd0={"AsShotNeutral": neutral_tag(neutral)})
    got = _core._camera_colour(path)
    assert got["white_xy"] == pytest.approx(white, abs=2e-5)
    assert got["weights"][:2] == pytest.approx((g, 1 - g), abs=1e-4)
    if kelvin_target in (2400, 12000):
        assert sorted(got["weights"]) == [0.0, 0.0, 1.0]
    expected, cam_white = expected_camera_to_xyz(cm, got["white_xy"])
    np.testing.assert_allclose(got["camera_to_xyz_d50"], expected, atol=2e-4)
    np.testing.assert_allclose(got["camera_white"], cam_white, atol=2e-4)


@pytest.mark.parametrize("case", ["colour_matrix", "forward_matrix", "calibrated",
                                  "calibration_of_another_profile", "analog_balance"])
def test_single_illuminant_paths(write, case):
    """ColorMatrix1 alone (no interpolation whatever the white), with and
    without ForwardMatrix1, CameraCalibration1 (used only when its signature
    is the profile's) and AnalogBalance; in every case the camera's white
    maps to the D50 white."""
    white = (0.3300, 0.3450)
    cal = np.diag([1.08, 1.0, 0.95])
    ifd0 = {"ColorMatrix2": None, "CalibrationIlluminant2": None, "CalibrationIlluminant1": 21,
            "AsShotNeutral": None, "AsShotWhiteXY": Entry(50729, RATIONAL, [(3300, 10000), (3450, 10000)])}
    fm = calibration = balance = None
    if case == "forward_matrix":
        ifd0["ForwardMatrix1"] = Entry(50964, SRATIONAL, rationals(FM))
        fm = FM
    if case in ("calibrated", "calibration_of_another_profile"):
        ifd0["CameraCalibration1"] = Entry(50723, SRATIONAL, rationals(cal))
        ifd0[50931] = Entry(50931, 2, "cal A")
        ifd0[50932] = Entry(50932, 2, "cal A" if case == "calibrated" else "cal B")
        calibration = cal if case == "calibrated" else None
    if case == "analog_balance":
        ifd0["AnalogBalance"] = Entry(50727, RATIONAL, [(11, 10), (1, 1), (9, 10)])
        balance = [1.1, 1.0, 0.9]
    got = _core._camera_colour(colour_file(write, ifd0=ifd0))
    assert got["white_xy"] == pytest.approx(white)
    assert got["weights"] == (1.0, 0.0, 0.0)
    expected, cam_white = expected_camera_to_xyz(CM1, white, fm, calibration, balance)
    m = np.array(got["camera_to_xyz_d50"])
    np.testing.assert_allclose(m, expected, atol=1e-5)
    np.testing.assert_allclose(m @ got["camera_white"], xyz(D50), atol=1e-6)


def test_forward_matrices_interpolated(write):
    """ForwardMatrix1 and 2 blend with the colour matrices' weights."""
    fm2 = FM[:, [1, 0, 2]] * [[1], [1], [1]] + np.diag([0.05, 0.0, -0.05])
    white = (0.3725, 0.3751)
    ifd0 = {"AsShotNeutral": None, "AsShotWhiteXY": Entry(50729, RATIONAL, rationals(white)),
            "ForwardMatrix1": Entry(50964, SRATIONAL, rationals(FM)),
            "ForwardMatrix2": Entry(50965, SRATIONAL, rationals(fm2))}
    got = _core._camera_colour(colour_file(write, ifd0=ifd0))
    g = inverse_cct_weight(_core._temperature(*white), 2850, 6500)
    norm = lambda m: np.diag(xyz(D50) / m.sum(axis=1)) @ m  # noqa: E731
    fm = g * norm(FM) + (1 - g) * norm(fm2)
    expected, _ = expected_camera_to_xyz(g * CM1 + (1 - g) * CM2, white, fm)
    np.testing.assert_allclose(got["camera_to_xyz_d50"], expected, atol=1e-5)


def test_white_without_neutral_is_d55(write):
    got = _core._camera_colour(colour_file(write, ifd0={"AsShotNeutral": None}))
    assert got["white_xy"] == pytest.approx((0.3324, 0.3474))


# ---------------------------------------------------------------------------
# The scene-referred render


@pytest.mark.parametrize("space", ["srgb", "rec2020", "prophoto", "display_p3", "xyz"])
def test_camera_white_renders_neutral(write, space):
    """A pixel at the camera's white renders as RGB 1, 1, 1 (XYZ: the D50
    white) times 2^BaselineExposure in every space; a dimmer one in
    proportion; one past the white is clipped to it."""
    path = colour_file(write)
    colour = _core._camera_colour(path)
    w = np.array(colour["camera_white"], np.float32)
    stage3 = np.stack([w, w * 0.25, np.minimum(w * 3, 1)]).reshape(1, 3, 3).astype(np.float32)
    out = _core._render(stage3, path, {"space": space, "crop": False})
    gain = 2 ** 0.25  # the builder's BaselineExposure
    neutral = xyz(D50) if space == "xyz" else np.ones(3)
    np.testing.assert_allclose(out[0], [neutral * gain, neutral * gain / 4, neutral * gain],
                               rtol=1e-4)
    plain = _core._render(stage3, path, {"space": space, "crop": False,
                                         "baseline_exposure": False})
    np.testing.assert_allclose(plain * gain, out, rtol=1e-5)


def test_linear_render_is_the_matrix(write):
    rng = np.random.default_rng(1)
    path = colour_file(write)
    stage3 = rng.uniform(0, 0.5, (5, 7, 3)).astype(np.float32)
    m = np.array(_core._camera_colour(path)["camera_to_xyz_d50"])
    out = _core._render(stage3, path, {"space": "xyz", "crop": False, "orient": False})
    np.testing.assert_allclose(out, 2 ** 0.25 * stage3 @ m.T, rtol=1e-4, atol=1e-6)


def test_transfer_and_bits(write):
    path = colour_file(write)
    stage3 = np.random.default_rng(2).uniform(0, 0.6, (6, 6, 3)).astype(np.float32)
    linear = _core._render(stage3, path, {"crop": False}).astype(np.float64)
    encoded = _core._render(stage3, path, {"crop": False, "transfer": True})
    c = np.clip(linear, 0, None)
    srgb = np.where(c <= 0.0031308, 12.92 * c, 1.055 * c ** (1 / 2.4) - 0.055)
    np.testing.assert_allclose(encoded, srgb, atol=2e-5)
    for bits, dtype in [(8, np.uint8), (16, np.uint16)]:
        q = _core._render(stage3, path, {"crop": False, "transfer": True, "bits": bits})
        assert q.dtype == dtype
        top = 2 ** bits - 1
        expect = np.round(np.clip(srgb, 0, 1) * top)
        assert np.abs(q.astype(float) - expect).max() <= 1


@pytest.mark.parametrize("options, error", [
    ({"space": "adobe"}, ValueError),
    ({"bits": 12}, ValueError),
    ({"gamma": 2.2}, TypeError),
])
def test_bad_options(write, options, error):
    with pytest.raises(error):
        _core._render(np.zeros((2, 2, 3), np.float32), colour_file(write), options)


def test_bad_colour_data(write):
    raw4 = np.full((2, 2, 4), 100, np.uint16)
    with pytest.raises(_core.UnsupportedError):
        _core._render(np.zeros((2, 2, 4), np.float32), colour_file(write, raw=raw4), {})
    no_matrix = colour_file(write, ifd0={"ColorMatrix1": None, "ColorMatrix2": None})
    with pytest.raises(_core.FormatError, match="ColorMatrix1"):
        _core._render(np.zeros((2, 2, 3), np.float32), no_matrix, {})


# ---------------------------------------------------------------------------
# Crop, scale and orientation

ORIENTED = {
    1: lambda x: x,
    2: lambda x: x[:, ::-1],
    3: lambda x: x[::-1, ::-1],
    4: lambda x: x[::-1],
    5: lambda x: x.transpose(1, 0, 2),
    6: lambda x: np.rot90(x, -1),
    7: lambda x: x.transpose(1, 0, 2)[::-1, ::-1],
    8: lambda x: np.rot90(x, 1),
}


@pytest.mark.parametrize("orientation", range(1, 9))
def test_orientation(write, orientation):
    path = colour_file(write, ifd0={"Orientation": Entry(274, SHORT, orientation)})
    stage3 = np.random.default_rng(3).uniform(0, 0.5, (4, 6, 3)).astype(np.float32)
    upright = _core._render(stage3, path, {"orient": False})
    out = _core._render(stage3, path, {})
    np.testing.assert_array_equal(out, ORIENTED[orientation](upright))


@pytest.mark.parametrize("origin, size, rows, cols", [
    ((2, 1), (5, 3), slice(1, 4), slice(2, 7)),
    ((2.5, 0.5), (4, 3), slice(1, 4), slice(3, 7)),  # halves round up
    ((7.6, 0), (3, 2), slice(0, 2), slice(7, 10)),  # rounded off the edge: slid back
])
def test_default_crop(write, origin, size, rows, cols):
    path = colour_file(write, raw=np.zeros((6, 10, 3), np.uint16), raw_tags={
        "DefaultCropOrigin": Entry(50719, RATIONAL, [(int(v * 10), 10) for v in origin]),
        "DefaultCropSize": Entry(50720, RATIONAL, [(int(v * 10), 10) for v in size])})
    stage3 = np.random.default_rng(4).uniform(0, 0.5, (6, 10, 3)).astype(np.float32)
    full = _core._render(stage3, path, {"crop": False})
    np.testing.assert_array_equal(_core._render(stage3, path, {}), full[rows, cols])


@pytest.mark.parametrize("scale, shape", [((2, 1), (6, 16)), ((1, 0.5), (3, 8)),
                                          ((1.5, 1.5), (9, 12))])
def test_default_scale(write, scale, shape):
    """DefaultScale resamples the crop to the final size; a flat image stays
    flat (the kernel's weights add up to one at every size)."""
    path = colour_file(write, raw=np.zeros((8, 10, 3), np.uint16), raw_tags={
        "DefaultCropOrigin": Entry(50719, RATIONAL, [(1, 1), (1, 1)]),
        "DefaultCropSize": Entry(50720, RATIONAL, [(8, 1), (6, 1)]),
        "DefaultScale": Entry(50718, RATIONAL, [(int(v * 10), 10) for v in scale])})
    stage3 = np.full((8, 10, 3), 0.3, np.float32)
    out = _core._render(stage3, path, {})
    assert out.shape == (*shape, 3)
    np.testing.assert_allclose(out, np.broadcast_to(out[0, 0], out.shape), rtol=1e-5)


@pytest.mark.parametrize("scale", [(1000, 1), (1, 17), (1e9, 1e9)])
def test_default_scale_far_beyond_a_pixel_aspect_is_refused(write, scale):
    """A final image many times the crop is no picture: refused before any
    memory is made for it."""
    path = colour_file(write, raw=np.zeros((8, 10, 3), np.uint16), raw_tags={
        "DefaultScale": Entry(50718, RATIONAL, [(int(v), 1) for v in scale])})
    stage3 = np.full((8, 10, 3), 0.3, np.float32)
    with pytest.raises(dng.FormatError, match="^DefaultScale is out of range$"):
        _core._render(stage3, path, {})
    with pytest.raises(dng.FormatError, match=": DefaultScale is out of range$"):
        dng.develop(path)
    assert _core._render(stage3, path, {"crop": False}).shape == (8, 10, 3)


# ---------------------------------------------------------------------------
# Against the reference tool


# Random saturated colours of the made files meet the clipping in float
# arithmetic a little apart from the reference: within 1/255.
SYNTHETIC_TOLERANCE = 257  # of 65535


def reference(path, tmp_path, *args):
    """The reference tool's stage 3 (0..1) and final render of a file."""
    tool = require_reference_tool()
    s3, final = tmp_path / "s3", tmp_path / "final"
    run = subprocess.run([str(tool), *args, "-3", str(s3), "-tif", str(final), str(path)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    stage3 = tifffile.imread(f"{s3}.tif").astype(np.float32) / 65535
    return stage3, tifffile.imread(f"{final}.tif")


@pytest.mark.parametrize("orientation", range(1, 9))
def test_orientation_as_the_reference(write, tmp_path, orientation):
    raw = np.random.default_rng(5).integers(1000, 40000, (6, 10, 3), dtype=np.uint16)
    path = colour_file(write, raw=raw, ifd0={"Orientation": Entry(274, SHORT, orientation)})
    stage3, ref = reference(path, tmp_path, "-16")
    out = _core._render(stage3, path, {"look": True, "transfer": True, "bits": 16})
    assert out.shape == ref.shape
    assert np.abs(out.astype(int) - ref).max() <= SYNTHETIC_TOLERANCE


def test_crop_and_scale_as_the_reference(write, tmp_path):
    raw = np.random.default_rng(6).integers(1000, 40000, (12, 16, 3), dtype=np.uint16)
    raw[:] = raw.mean(axis=(0, 1), dtype=np.float64).astype(np.uint16)  # flat: resampling aside
    path = colour_file(write, raw=raw, raw_tags={
        "DefaultCropOrigin": Entry(50719, RATIONAL, [(3, 2), (1, 1)]),
        "DefaultCropSize": Entry(50720, RATIONAL, [(11, 1), (9, 1)]),
        "DefaultScale": Entry(50718, RATIONAL, [(1, 1), (3, 2)])})
    stage3, ref = reference(path, tmp_path, "-16")
    out = _core._render(stage3, path, {"look": True, "transfer": True, "bits": 16})
    assert out.shape == ref.shape == (14, 11, 3)
    assert np.abs(out.astype(int) - ref).max() <= SYNTHETIC_TOLERANCE


def test_look_with_baseline_exposure_and_black_render(write, tmp_path):
    """Negative BaselineExposure darkens the tone curve, positive moves the
    white; DefaultBlackRender 1 turns the shadows' black off."""
    raw = np.random.default_rng(7).integers(0, 65535, (8, 8, 3), dtype=np.uint16)
    for exposure, black_render in [((-3, 2), None), ((5, 4), None), ((1, 2), 1)]:
        ifd0 = {"BaselineExposure": Entry(50730, SRATIONAL, exposure)}
        if black_render is not None:
            ifd0[51110] = Entry(51110, LONG, black_render)
        path = colour_file(write, raw=raw, ifd0=ifd0)
        stage3, ref = reference(path, tmp_path, "-16")
        out = _core._render(stage3, path, {"look": True, "transfer": True, "bits": 16})
        assert np.abs(out.astype(int) - ref).max() <= SYNTHETIC_TOLERANCE, (exposure, black_render)


SMALL_SAMPLES = ["canon-550d-magiclantern-cfa-uncompressed-14bit-ifd0.dng",
                 "canon-6d-acr-linearraw-lossyjpeg-tiled.dng",
                 "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng"]
LARGE_SAMPLES = ["gopro-fusion-sdk-cfa-ljpeg-tiled-240x288.dng",
                 "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"]


def sample(name):
    path = require_samples() / name
    if not path.is_file():
        pytest.skip(f"{name} not among the samples")
    return path


def check_against_reference(path, tmp_path, flag, space):
    stage3, ref = reference(path, tmp_path, "-16", flag)
    out = _core._render(stage3, path, {"look": True, "transfer": True, "bits": 16,
                                       "space": space})
    assert out.shape == ref.shape
    diff = np.abs(out.astype(np.int64) - ref) / 65535
    assert diff.mean() < 0.2 / 255
    assert diff.max() < 2 / 255
    if space == "srgb":
        de = ciede2000.mean_delta_e(out / 65535, ref / 65535)
        print(f"{path.name}: mean dE2000 {de:.4f}")
        assert de < 0.1


@pytest.mark.parametrize("name", SMALL_SAMPLES)
@pytest.mark.parametrize("flag, space", [("-cs1", "srgb"), ("-cs2020", "rec2020"),
                                         ("-cs3", "prophoto"), ("-csP3", "display_p3")])
def test_samples_as_the_reference(tmp_path, name, flag, space):
    check_against_reference(sample(name), tmp_path, flag, space)


@pytest.mark.slow
@pytest.mark.parametrize("name", LARGE_SAMPLES)
def test_large_samples_as_the_reference(tmp_path, name):
    check_against_reference(sample(name), tmp_path, "-cs1", "srgb")


def test_float_render_as_the_reference(tmp_path):
    """The reference's 32-bit float render, before any rounding."""
    path = sample("canon-6d-acr-linearraw-lossyjpeg-tiled.dng")
    stage3, ref = reference(path, tmp_path, "-32")
    out = _core._render(stage3, path, {"look": True, "transfer": True})
    assert out.dtype == np.float32 and out.shape == ref.shape
    assert np.abs(out - ref).mean() < 2e-5
    assert np.abs(out - ref).max() < 2e-3
