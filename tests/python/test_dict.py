"""The load_dng dictionary: keys, order, Python types, None and empty rules,
and the values each tag gives, in both byte orders."""

import numpy as np
import pytest
from dngbuild import (ASCII, BYTE, DOUBLE, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED,
                      Entry, Ifd)

import _dng

KEYS = [
    "raw", "width", "height", "bits_per_sample", "compression", "photometric_interpretation",
    "samples_per_pixel", "is_tiled", "tile_width", "tile_length", "cfa_pattern",
    "cfa_repeat_rows", "cfa_repeat_cols", "cfa_layout", "black_level", "white_level",
    "white_level_per_sample", "linearization_table", "black_level_repeat_rows",
    "black_level_repeat_cols", "color_matrix_1", "color_matrix_2", "calibration_illuminant_1",
    "calibration_illuminant_2", "forward_matrix_1", "forward_matrix_2", "as_shot_neutral",
    "active_area", "has_active_area", "default_crop_origin", "default_crop_size",
    "baseline_exposure", "iso_speed", "exposure_time", "f_number", "focal_length",
    "noise_profile", "opcode_list_1", "opcode_list_2", "opcode_list_3", "make", "model",
    "unique_camera_model", "serial_number", "dng_version",
]
INT_KEYS = {"width", "height", "bits_per_sample", "compression", "photometric_interpretation",
            "samples_per_pixel", "tile_width", "tile_length", "cfa_repeat_rows", "cfa_repeat_cols",
            "cfa_layout", "white_level", "black_level_repeat_rows", "black_level_repeat_cols",
            "calibration_illuminant_1", "calibration_illuminant_2"}
FLOAT_KEYS = {"baseline_exposure", "iso_speed", "exposure_time", "f_number", "focal_length"}
STR_KEYS = {"make", "model", "unique_camera_model", "serial_number"}

CM1 = np.array([0.8, -0.25, -0.09, -0.42, 1.2, 0.23, -0.08, 0.17, 0.61], np.float32).reshape(3, 3)
CM2 = np.array([0.7, -0.18, -0.07, -0.46, 1.24, 0.24, -0.11, 0.2, 0.66], np.float32).reshape(3, 3)
OPCODES = bytes(range(40))
NOISE = [2.5e-5, 1.25e-7, 3e-5, 2e-7]


def full_options():
    """A DNG carrying every tag that the dictionary reports."""
    return dict(
        black_level=[100, 101, 102, 103],
        white_level=4000,
        active_area=(2, 4, 10, 14),
        default_crop=((1, 2), (8, 6)),
        ifd0_tags={
            "ForwardMatrix1": Entry("ForwardMatrix1", SRATIONAL, [(i - 4, 8) for i in range(9)]),
            "ForwardMatrix2": Entry("ForwardMatrix2", SRATIONAL, [(4 - i, 8) for i in range(9)]),
            "CameraSerialNumber": Entry("CameraSerialNumber", ASCII, "SN-0042"),
            "NoiseProfile": Entry("NoiseProfile", DOUBLE, NOISE),
        },
        raw_tags={
            "BlackLevelRepeatDim": Entry("BlackLevelRepeatDim", SHORT, [2, 2]),
            "LinearizationTable": Entry("LinearizationTable", SHORT, [0, 10, 4095, 65535]),
            "CFALayout": Entry("CFALayout", SHORT, 1),
            "OpcodeList2": Entry("OpcodeList2", UNDEFINED, OPCODES),
        },
    )


RAW = (np.arange(12 * 16, dtype=np.uint32) * 337 % 65536).astype(np.uint16).reshape(12, 16)


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_full_file(make, byteorder):
    d = _dng.load_dng(make(RAW, byteorder, **full_options()))
    assert list(d) == KEYS
    np.testing.assert_array_equal(d["raw"], RAW)
    for key in INT_KEYS:
        assert type(d[key]) is int, key
    for key in FLOAT_KEYS:
        assert type(d[key]) is float, key
    for key in STR_KEYS:
        assert type(d[key]) is str, key
    expected = {
        "width": 16, "height": 12, "bits_per_sample": 16, "compression": 1,
        "photometric_interpretation": 32803, "samples_per_pixel": 1, "is_tiled": False,
        "tile_width": 0, "tile_length": 0, "cfa_pattern": [0, 1, 1, 2], "cfa_repeat_rows": 2,
        "cfa_repeat_cols": 2, "cfa_layout": 1, "black_level": [100.0, 101.0, 102.0, 103.0],
        "white_level": 4000, "white_level_per_sample": [4000],
        "linearization_table": [0, 10, 4095, 65535], "black_level_repeat_rows": 2,
        "black_level_repeat_cols": 2, "calibration_illuminant_1": 17,
        "calibration_illuminant_2": 21, "as_shot_neutral": [0.5, 1.0, 0.7],
        "active_area": [2, 4, 10, 14], "has_active_area": True,
        "default_crop_origin": [1.0, 2.0], "default_crop_size": [8.0, 6.0],
        "baseline_exposure": 0.25, "iso_speed": 200.0, "exposure_time": 1 / 125,
        "f_number": 2.8, "focal_length": 50.0,
        "noise_profile": {"present": True, "slope": NOISE[0], "offset": NOISE[1]},
        "opcode_list_1": None, "opcode_list_2": OPCODES, "opcode_list_3": None,
        "make": "Corvel", "model": "Testcam 1", "unique_camera_model": "Corvel Testcam 1",
        "serial_number": "SN-0042", "dng_version": [1, 4, 0, 0],
    }
    for key, value in expected.items():
        assert d[key] == value, key
        assert type(d[key]) is type(value), key
    assert list(d["noise_profile"]) == ["present", "slope", "offset"]
    matrices = {"color_matrix_1": CM1, "color_matrix_2": CM2,
                "forward_matrix_1": (np.arange(9) - 4).reshape(3, 3) / 8,
                "forward_matrix_2": (4 - np.arange(9)).reshape(3, 3) / 8}
    for key, m in matrices.items():
        a = d[key]
        assert a.dtype == np.float32 and a.shape == (3, 3) and a.strides == (12, 4), key
        assert a.flags.c_contiguous and a.flags.owndata, key
        np.testing.assert_array_equal(a, np.float32(m), err_msg=key)


def test_minimal_file_defaults(make):
    """Without the optional tags every key still exists, with its default."""
    path = make(RAW, exif=False, thumbnail=False,
                ifd0_tags={"ColorMatrix1": None, "ColorMatrix2": None, "AsShotNeutral": None,
                           "CalibrationIlluminant1": None, "CalibrationIlluminant2": None,
                           "BaselineExposure": None, "Make": None, "Model": None,
                           "UniqueCameraModel": None, "DNGVersion": None},
                raw_tags={"BlackLevel": None, "WhiteLevel": None, "ActiveArea": None,
                          "DefaultCropOrigin": None, "DefaultCropSize": None})
    d = _dng.load_dng(path)
    assert list(d) == KEYS
    assert d["black_level"] == [] and d["as_shot_neutral"] == []
    assert d["white_level"] == 0 and d["white_level_per_sample"] is None
    assert d["linearization_table"] is None
    assert d["color_matrix_2"] is None and d["forward_matrix_1"] is None and d["forward_matrix_2"] is None
    assert d["color_matrix_1"].shape == (3, 3) and not d["color_matrix_1"].any()
    assert d["calibration_illuminant_1"] == 255 and d["calibration_illuminant_2"] == 255
    assert d["active_area"] == [0, 0, 0, 0] and d["has_active_area"] is False
    assert d["default_crop_origin"] == [0.0, 0.0] and d["default_crop_size"] == [0.0, 0.0]
    for key in FLOAT_KEYS:
        assert d[key] == 0.0 and type(d[key]) is float
    assert d["noise_profile"] == {"present": False, "slope": 0.0, "offset": 0.0}
    assert d["opcode_list_1"] is None and d["opcode_list_2"] is None and d["opcode_list_3"] is None
    assert d["make"] == d["model"] == d["unique_camera_model"] == d["serial_number"] == ""
    assert d["dng_version"] == [0, 0, 0, 0]


def test_linear_raw(make):
    raw = np.arange(4 * 5 * 3, dtype=np.uint16).reshape(4, 5, 3)
    # A LinearRaw directory's CFA tags are not taken even when present.
    d = _dng.load_dng(make(raw, white_level=[1000, 2000, 3000],
                           raw_tags={"CFAPattern": Entry("CFAPattern", BYTE, [0, 1, 1, 2]),
                                     "CFARepeatPatternDim": Entry("CFARepeatPatternDim", SHORT, [2, 2])}))
    assert d["photometric_interpretation"] == 34892 and d["samples_per_pixel"] == 3
    assert d["cfa_pattern"] == [] and d["cfa_repeat_rows"] == 0 and d["cfa_repeat_cols"] == 0
    assert d["white_level"] == 1000 and d["white_level_per_sample"] == [1000, 2000, 3000]
    np.testing.assert_array_equal(d["raw"], raw)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("tags, key, expected", [
    # Matrices: SRATIONAL keeps signs, RATIONAL reads numerators unsigned.
    ({"ColorMatrix1": Entry("ColorMatrix1", RATIONAL, [(1, 2), (1, 4), (1, 8)] + [(0, 1)] * 6)},
     "color_matrix_1", [0.5, 0.25, 0.125]),
    ({"ColorMatrix2": Entry("ColorMatrix2", SRATIONAL, [(1, 2)] * 6)}, "color_matrix_2", None),
    ({"ColorMatrix2": Entry("ColorMatrix2", SRATIONAL, [(-1, 2)] * 12)}, "color_matrix_2", [-0.5] * 3),
    ({"BaselineExposure": Entry("BaselineExposure", SRATIONAL, (-1, 2))}, "baseline_exposure", -0.5),
    ({"BaselineExposure": Entry("BaselineExposure", SRATIONAL, (3, 0))}, "baseline_exposure", 0.0),
    ({"BaselineExposure": Entry("BaselineExposure", RATIONAL, (3, 2))}, "baseline_exposure", 1.5),
    ({"AsShotNeutral": Entry("AsShotNeutral", SHORT, [512, 1024, 700])}, "as_shot_neutral",
     [512.0, 1024.0, 700.0]),
    ({"DNGVersion": Entry("DNGVersion", BYTE, [1, 6])}, "dng_version", [1, 6, 0, 0]),
    ({"DNGVersion": Entry("DNGVersion", BYTE, [1, 7, 2, 3, 9, 9])}, "dng_version", [1, 7, 2, 3]),
    ({"NoiseProfile": Entry("NoiseProfile", DOUBLE, [1.5e-4])}, "noise_profile",
     {"present": False, "slope": 0.0, "offset": 0.0}),
    ({"Make": Entry("Make", ASCII, b"DJI\0junk")}, "make", "DJI"),
    ({"Model": Entry("Model", ASCII, b"FC3582")}, "model", "FC3582"),
])
def test_ifd0_tag_variants(make, byteorder, tags, key, expected):
    value = _dng.load_dng(make(RAW, byteorder, ifd0_tags=tags))[key]
    if key.endswith("matrix_1") or key.endswith("matrix_2"):
        if expected is None:
            assert value is None
        else:
            np.testing.assert_array_equal(value[0], np.float32(expected))
    else:
        assert value == expected


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("tags, key, expected", [
    ({"BlackLevel": Entry("BlackLevel", LONG, 4294967295)}, "black_level", [4294967295.0]),
    ({"BlackLevel": Entry("BlackLevel", RATIONAL, [(513, 2)])}, "black_level", [256.5]),
    ({"BlackLevel": Entry("BlackLevel", SRATIONAL, [(64, 1)])}, "black_level", []),
    ({"WhiteLevel": Entry("WhiteLevel", SHORT, 4095)}, "white_level_per_sample", [4095]),
    ({"WhiteLevel": Entry("WhiteLevel", LONG, [70000, 1])}, "white_level", 70000),
    ({"ActiveArea": Entry("ActiveArea", LONG, [1, 2, 3])}, "has_active_area", False),
    ({"ActiveArea": Entry("ActiveArea", SHORT, [8, 16, 3008, 4016])}, "active_area", [8, 16, 3008, 4016]),
    ({"DefaultCropOrigin": Entry("DefaultCropOrigin", SHORT, [12, 8])}, "default_crop_origin", [12.0, 8.0]),
    ({"DefaultCropSize": Entry("DefaultCropSize", LONG, [4000, 3000])}, "default_crop_size", [4000.0, 3000.0]),
    ({"DefaultCropSize": Entry("DefaultCropSize", RATIONAL, [(7, 2), (9, 2)])}, "default_crop_size", [3.5, 4.5]),
    ({"TileWidth": Entry("TileWidth", LONG, 16)}, "is_tiled", False),
    ({"NoiseProfile": Entry("NoiseProfile", DOUBLE, [1e-4, 2e-6, 5.0])}, "noise_profile",
     {"present": True, "slope": 1e-4, "offset": 2e-6}),
    ({"OpcodeList1": Entry("OpcodeList1", UNDEFINED, b"\0\0\0\1"),
      "OpcodeList3": Entry("OpcodeList3", UNDEFINED, b"xyz!")}, "opcode_list_3", b"xyz!"),
])
def test_raw_ifd_tag_variants(make, byteorder, tags, key, expected):
    assert _dng.load_dng(make(RAW, byteorder, raw_tags=tags))[key] == expected


def test_noise_profile_prefers_ifd0(make):
    both = make(RAW, ifd0_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [1.0, 2.0])},
                raw_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [3.0, 4.0])})
    assert _dng.load_dng(both)["noise_profile"]["slope"] == 1.0
    # An IFD0 entry with one value does not keep the raw IFD from supplying it.
    short = make(RAW, ifd0_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [1.0])},
                 raw_tags={"NoiseProfile": Entry("NoiseProfile", DOUBLE, [3.0, 4.0])})
    assert _dng.load_dng(short)["noise_profile"] == {"present": True, "slope": 3.0, "offset": 4.0}


def test_tags_in_the_wrong_directory_are_ignored(make):
    d = _dng.load_dng(make(RAW, ifd0_tags={"BlackLevel": Entry("BlackLevel", SHORT, 7)},
                           raw_tags={"Make": Entry("Make", ASCII, "Other"), "BlackLevel": None}))
    assert d["black_level"] == [] and d["make"] == "Corvel"


def test_exif_values(make):
    d = _dng.load_dng(make(RAW, exif_tags={"ISOSpeedRatings": 400, "ExposureTime": (1, 4000)}))
    assert d["iso_speed"] == 400.0 and type(d["iso_speed"]) is float
    assert d["exposure_time"] == 1 / 4000


@pytest.mark.parametrize("tag", ["Make", "Model", "UniqueCameraModel", "CameraSerialNumber"])
def test_invalid_utf8_string(make, tag):
    path = make(RAW, ifd0_tags={tag: Entry(tag, ASCII, b"Caf\xe9\0")})
    with pytest.raises(UnicodeDecodeError):
        _dng.load_dng(path)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), RAW)


@pytest.mark.parametrize("tags, message", [
    ({"CalibrationIlluminant1": Entry("CalibrationIlluminant1", SHORT, None)}, "Empty tag"),
    ({"BaselineExposure": Entry("BaselineExposure", SRATIONAL, None)}, "Empty srational tag"),
    ({"BaselineExposure": Entry("BaselineExposure", RATIONAL, None)}, "Empty rational tag"),
])
def test_empty_first_value_tags_fail(make, tags, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        _dng.load_dng(make(RAW, ifd0_tags=tags))


def test_empty_exif_rational_fails(make):
    with pytest.raises(RuntimeError, match="^Empty rational tag$"):
        _dng.load_dng(make(RAW, exif_tags={"FNumber": Entry("FNumber", RATIONAL, None)}))


def test_exif_ifd_past_end_of_file_fails_even_without_raw_image(write):
    ifd0 = Ifd([Entry("ExifIFD", LONG, word=10_000_000)])
    with pytest.raises(RuntimeError, match="^Read failed at offset 10000000 len 2$"):
        _dng.load_dng(write(ifd0))
