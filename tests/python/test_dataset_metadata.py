"""The dataset keys of dng.load (capture time, GPS position, lens, exposure
program, orientation and the DNG noise, sharpness and linearity tags)
against exiftool's reading of the same tags, on every sample file and on
files made with dngbuild.

The expected value of each key is worked out from exiftool's numeric output
(-n), one tag group at a time (-G1 -a), by the rules of the record: Exif
tags from the Exif IFD, else from IFD0; text without trailing spaces, and
absent when empty; dates checked by datetime; a GPS position only with both
coordinates and their references; orientation 1 unless 1 to 8.
"""

from __future__ import annotations

import json
import math
import os
import re
import shutil
import subprocess
from collections.abc import Mapping
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest
from conftest import SAMPLES, peer_missing, require_samples
from dngbuild import ASCII, BYTE, RATIONAL, SHORT, Entry, GpsTag

dng = pytest.importorskip("dng")

RAW_SUFFIXES = {".dng", ".gpr"}
KEYS = ["capture_time", "gps", "lens_model", "lens_make", "exposure_program", "baseline_noise",
        "baseline_sharpness", "linear_response_limit", "profile_name", "orientation"]
GPS_PARTS = ["latitude", "longitude", "altitude", "timestamp"]


def exiftool(path) -> dict:
    """{"Group:Tag": value} as exiftool reads the file, numeric, every group."""
    program = shutil.which("exiftool")
    if program is None:
        peer_missing("exiftool")
    out = subprocess.run([program, "-j", "-n", "-G1", "-a", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)[0]


# ----------------------------------------------------------------------------
# What exiftool's values make of each key


def text(value) -> str | None:
    # exiftool ends text at its NUL but keeps trailing spaces; with -n a
    # text of digits comes as a JSON number.
    if value is None:
        return None
    return str(value).rstrip(" ") or None


def number(value) -> float | None:
    # A zero denominator comes as the text "inf" or "undef".
    if isinstance(value, (int, float)) and math.isfinite(value):
        return float(value)
    return None


def capture_time(x: dict, group: str) -> str | None:
    original = text(x.get(f"{group}:DateTimeOriginal"))
    m = re.fullmatch(r"(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)", original or "")
    if not m:
        return None
    try:
        stamp = datetime(*map(int, m.groups())).isoformat()
    except ValueError:
        return None
    sub = text(x.get(f"{group}:SubSecTimeOriginal"))
    if sub is not None and re.fullmatch(r"\d{1,9}", sub):
        stamp += "." + sub
    zone = text(x.get(f"{group}:OffsetTimeOriginal"))
    z = re.fullmatch(r"[+-](\d\d):(\d\d)", zone or "")
    if z and int(z[1]) <= 23 and int(z[2]) <= 59:
        stamp += zone
    return stamp


def coordinate(x: dict, name: str, positive: str, negative: str, largest: float) -> float | None:
    ref, degrees = x.get(f"GPS:{name}Ref"), number(x.get(f"GPS:{name}"))
    if ref not in (positive, negative) or degrees is None or degrees > largest:
        return None
    return -degrees if ref == negative else degrees


def gps_time(x: dict) -> datetime | None:
    date, time = text(x.get("GPS:GPSDateStamp")), text(x.get("GPS:GPSTimeStamp"))
    d = re.fullmatch(r"(\d{4}):(\d\d):(\d\d)", date or "")
    t = re.fullmatch(r"(\d+):(\d+):(\d+(?:\.\d+)?)", time or "")
    if not d or not t:
        return None
    try:
        day = datetime(*map(int, d.groups()), tzinfo=timezone.utc)
    except ValueError:
        return None
    hours, minutes, seconds = int(t[1]), int(t[2]), float(t[3])
    if hours > 23 or minutes > 59 or seconds >= 60:
        return None
    return day + timedelta(hours=hours, minutes=minutes, seconds=seconds)


def gps(x: dict) -> dict | None:
    latitude = coordinate(x, "GPSLatitude", "N", "S", 90)
    longitude = coordinate(x, "GPSLongitude", "E", "W", 180)
    if latitude is None or longitude is None:
        return None
    altitude = number(x.get("GPS:GPSAltitude"))
    ref = x.get("GPS:GPSAltitudeRef", 0)
    if ref not in (0, 1):
        altitude = None
    elif altitude is not None and ref == 1:
        altitude = -altitude
    return {"latitude": latitude, "longitude": longitude, "altitude": altitude,
            "timestamp": gps_time(x)}


def first_of(*values):
    return next((v for v in values if v is not None), None)


def expected(x: dict) -> dict:
    def exif(name, convert):
        return first_of(convert(x.get(f"ExifIFD:{name}")), convert(x.get(f"IFD0:{name}")))

    orientation = x.get("IFD0:Orientation")
    return {
        "capture_time": first_of(capture_time(x, "ExifIFD"), capture_time(x, "IFD0")),
        "gps": gps(x),
        "lens_model": exif("LensModel", text),
        "lens_make": exif("LensMake", text),
        "exposure_program": exif("ExposureProgram", lambda v: v if isinstance(v, int) else None),
        "baseline_noise": number(x.get("IFD0:BaselineNoise")),
        "baseline_sharpness": number(x.get("IFD0:BaselineSharpness")),
        "linear_response_limit": number(x.get("IFD0:LinearResponseLimit")),
        "profile_name": text(x.get("IFD0:ProfileName")),
        "orientation": orientation if orientation in range(1, 9) else 1,
    }


# ----------------------------------------------------------------------------
# Comparison

# exiftool prints rationals with 10 significant digits, coordinates with 15.
def close(value: float) -> object:
    return pytest.approx(value, rel=1e-9, abs=1e-12)


def gps_part(position, name: str):
    return position[name] if isinstance(position, Mapping) else getattr(position, name)


def check_gps(got, want: dict | None):
    if want is None:
        assert got is None
        return
    assert got is not None
    parts = {name: gps_part(got, name) for name in GPS_PARTS}
    assert parts["latitude"] == close(want["latitude"])
    assert parts["longitude"] == close(want["longitude"])
    assert parts["altitude"] == (None if want["altitude"] is None else close(want["altitude"]))
    if want["timestamp"] is None:
        assert parts["timestamp"] is None
    else:
        # UTC with "Z"; a fraction of up to six digits only when not zero.
        stamp = parts["timestamp"]
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,5}[1-9])?Z", stamp), stamp
        assert abs(datetime.fromisoformat(stamp) - want["timestamp"]) <= timedelta(microseconds=1)


def check_file(path) -> dict:
    """Compares every key; returns the expected values."""
    want = expected(exiftool(path))
    try:
        record = dng.load(str(path))
    except RuntimeError as exc:
        pytest.skip(f"dng.load refuses {os.path.basename(path)} ({exc}); test_real_files checks that")
    for key in KEYS:
        got = record[key]
        if key == "gps":
            check_gps(got, want[key])
        elif isinstance(want[key], float):
            assert got == close(want[key]), key
        else:
            assert got == want[key], key
    return want


# ----------------------------------------------------------------------------
# Sample files


def sample_files() -> list:
    if not SAMPLES.is_dir():
        return []
    return sorted(p for p in SAMPLES.iterdir() if p.suffix.lower() in RAW_SUFFIXES)


# Without the folder the one case skips, or fails under CI, saying why.
@pytest.mark.parametrize("path", sample_files() or [None], ids=lambda p: p.name if p else "no-samples")
def test_sample_file(path):
    if path is None:
        folder = require_samples()
        pytest.fail(f"no DNG files in {folder}")
    check_file(path)


# ----------------------------------------------------------------------------
# Built files: every key set, in both byte orders, with the variants the
# samples lack


def dms(degrees: int, minutes: int, seconds: tuple[int, int]) -> list:
    return [(degrees, 1), (minutes, 1), seconds]


def ascii_entries(**texts) -> dict:
    return {name: Entry(name, ASCII, value) for name, value in texts.items()}


BUILT = {
    "north-east": dict(
        byteorder="<",
        gps=[Entry(GpsTag.GPSLatitudeRef, ASCII, "N"), Entry(GpsTag.GPSLatitude, RATIONAL, dms(48, 8, (3075, 100))),
             Entry(GpsTag.GPSLongitudeRef, ASCII, "E"), Entry(GpsTag.GPSLongitude, RATIONAL, dms(11, 34, (12, 1))),
             Entry(GpsTag.GPSAltitudeRef, BYTE, 0), Entry(GpsTag.GPSAltitude, RATIONAL, (5195, 10)),
             Entry(GpsTag.GPSTimeStamp, RATIONAL, [(10, 1), (20, 1), (3050, 100)]),
             Entry(GpsTag.GPSDateStamp, ASCII, "2023:05:01")],
        exif_tags={**ascii_entries(DateTimeOriginal="2024:03:05 14:07:09", SubSecTimeOriginal="070",
                                   OffsetTimeOriginal="+01:00", LensModel="24-70mm F2.8  ", LensMake="Corvel"),
                   "ExposureProgram": Entry("ExposureProgram", SHORT, 3)},
        ifd0_tags={"Orientation": Entry("Orientation", SHORT, 6),
                   "BaselineNoise": Entry("BaselineNoise", RATIONAL, (133, 100)),
                   "BaselineSharpness": Entry("BaselineSharpness", RATIONAL, (3, 2)),
                   "LinearResponseLimit": Entry("LinearResponseLimit", RATIONAL, (4, 5)),
                   **ascii_entries(ProfileName="Corvel Standard")},
    ),
    "south-west-below-sea-level": dict(
        byteorder=">",
        gps=[Entry(GpsTag.GPSLatitudeRef, ASCII, "S"), Entry(GpsTag.GPSLatitude, RATIONAL, dms(33, 52, (4, 1))),
             Entry(GpsTag.GPSLongitudeRef, ASCII, "W"), Entry(GpsTag.GPSLongitude, RATIONAL, dms(70, 39, (1, 3))),
             Entry(GpsTag.GPSAltitudeRef, BYTE, 1), Entry(GpsTag.GPSAltitude, RATIONAL, (4285, 100)),
             Entry(GpsTag.GPSTimeStamp, RATIONAL, [(23, 1), (59, 1), (59, 1)]),
             Entry(GpsTag.GPSDateStamp, ASCII, "2024:02:29")],
        exif_tags={**ascii_entries(DateTimeOriginal="2020:12:29 14:24:45", OffsetTimeOriginal="-05:00"),
                   "ExposureProgram": Entry("ExposureProgram", SHORT, 0)},
        ifd0_tags={"Orientation": Entry("Orientation", SHORT, 8),
                   "ProfileName": Entry("ProfileName", BYTE, "Profil été\0".encode())},
    ),
    "exif-tags-in-ifd0": dict(
        byteorder="<",
        # No references: no position.
        gps=[Entry(GpsTag.GPSLatitude, RATIONAL, dms(1, 2, (3, 1))),
             Entry(GpsTag.GPSLongitude, RATIONAL, dms(4, 5, (6, 1)))],
        exif_tags=ascii_entries(LensModel="Exif lens"),
        ifd0_tags={**ascii_entries(DateTimeOriginal="2001:02:03 04:05:06", SubSecTimeOriginal="5",
                                   LensModel="IFD0 lens", LensMake="IFD0 make"),
                   "Orientation": Entry("Orientation", SHORT, 9),
                   "BaselineNoise": Entry("BaselineNoise", RATIONAL, (1, 0))},
    ),
    "unusable-values": dict(
        byteorder=">",
        gps=[Entry(GpsTag.GPSLatitudeRef, ASCII, "N"), Entry(GpsTag.GPSLatitude, RATIONAL, dms(10, 0, (0, 1))),
             Entry(GpsTag.GPSLongitudeRef, ASCII, "W"), Entry(GpsTag.GPSLongitude, RATIONAL, dms(20, 0, (0, 1))),
             Entry(GpsTag.GPSAltitudeRef, BYTE, 2), Entry(GpsTag.GPSAltitude, RATIONAL, (100, 1)),
             Entry(GpsTag.GPSTimeStamp, RATIONAL, [(10, 1), (0, 1), (0, 1)]),
             Entry(GpsTag.GPSDateStamp, ASCII, "2023:02:29")],
        exif_tags=ascii_entries(DateTimeOriginal="    :  :     :  :  ", LensModel="   ", LensMake=""),
        ifd0_tags={"Orientation": Entry("Orientation", SHORT, 0), **ascii_entries(ProfileName=" ")},
    ),
}

# Keys each built file must give (so that the comparison is not of two
# absent values).
PRESENT = {
    "north-east": set(KEYS),
    "south-west-below-sea-level": {"capture_time", "gps", "exposure_program", "profile_name"},
    "exif-tags-in-ifd0": {"capture_time", "lens_model", "lens_make"},
    "unusable-values": {"gps"},
}


@pytest.mark.parametrize("name", BUILT)
def test_built_file(make, name):
    options = dict(BUILT[name])
    byteorder = options.pop("byteorder")
    path = make(np.arange(64, dtype=np.uint16).reshape(8, 8), byteorder, **options)
    want = check_file(path)
    assert {key for key in KEYS if want[key] is not None} == PRESENT[name] | {"orientation"}
