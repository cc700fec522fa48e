"""What dng-inspect says about one file: the dng.load dictionary made
readable (names for codes, usual units for exposure values) and made
JSON-friendly (arrays as nested lists, bytes as length and hex prefix)."""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import Any, Union

import numpy as np
from numpy.typing import NDArray

#: The dictionary dng.load returns.
Record = Mapping[str, Any]

# One readable item: a line of text, or several lines (a matrix).
Readable = Union[str, list[str]]

COMPRESSION_NAMES = {1: "uncompressed", 7: "lossless JPEG", 34892: "lossy JPEG",
                     52546: "JPEG XL"}
CFA = 32803
LINEAR_RAW = 34892
PHOTOMETRIC_NAMES = {CFA: "CFA", LINEAR_RAW: "LinearRaw"}

# CFAPattern colour codes.
CFA_COLOURS = "RGBCMYW"

# Exif LightSource values, used by CalibrationIlluminant1/2. The module
# reports 255 when the tag is absent.
LIGHT_SOURCES = {
    0: "Unknown",
    1: "Daylight",
    2: "Fluorescent",
    3: "Tungsten",
    4: "Flash",
    9: "Fine weather",
    10: "Cloudy",
    11: "Shade",
    12: "Daylight fluorescent",
    13: "Day white fluorescent",
    14: "Cool white fluorescent",
    15: "White fluorescent",
    16: "Warm white fluorescent",
    17: "Standard light A",
    18: "Standard light B",
    19: "Standard light C",
    20: "D55",
    21: "D65",
    22: "D75",
    23: "D50",
    24: "ISO studio tungsten",
    255: "Other/absent",
}

# TIFF Orientation: what turns the stored image upright for display.
ORIENTATIONS = {
    1: "normal",
    2: "mirror horizontally",
    3: "rotate 180",
    4: "mirror vertically",
    5: "mirror horizontally, rotate 270 CW",
    6: "rotate 90 CW",
    7: "mirror horizontally, rotate 90 CW",
    8: "rotate 270 CW",
}

# Text labels of the readable items, in output order.
LABELS = {
    "make": "make",
    "model": "model",
    "unique_camera_model": "unique camera model",
    "serial_number": "serial number",
    "dng_version": "DNG version",
    "raw_ifd": "raw image in",
    "layout": "raw layout",
    "geometry": "geometry",
    "orientation": "orientation",
    "compression": "compression",
    "photometric": "photometric",
    "bits_per_sample": "bits per sample",
    "samples_per_pixel": "samples per pixel",
    "cfa_pattern": "CFA pattern",
    "black_level": "black level",
    "white_level": "white level",
    "linearization_table": "linearization table",
    "color_matrix_1": "colour matrix 1",
    "color_matrix_2": "colour matrix 2",
    "forward_matrix_1": "forward matrix 1",
    "forward_matrix_2": "forward matrix 2",
    "as_shot_neutral": "as-shot neutral",
    "calibration_illuminant_1": "illuminant 1",
    "calibration_illuminant_2": "illuminant 2",
    "active_area": "active area",
    "default_crop": "default crop",
    "noise_profile": "noise profile",
    "opcode_lists": "opcode lists",
    "exposure_time": "exposure time",
    "f_number": "aperture",
    "iso_speed": "ISO speed",
    "focal_length": "focal length",
    "baseline_exposure": "baseline exposure",
    "capture_time": "capture time",
    "gps": "GPS position",
    "lens": "lens",
    "raw_stats": "raw samples",
}


def named(code: int, names: dict[int, str]) -> str:
    """'7 (lossless JPEG)'; an unknown code is shown as such."""
    return f"{code} ({names.get(code, 'unknown')})"


def cfa_letters(pattern: Sequence[int]) -> str:
    """The CFA pattern row by row as colour letters: [0, 1, 1, 2] is 'RGGB'.
    A code outside the known colours shows as '?'."""
    return "".join(CFA_COLOURS[c] if 0 <= c < len(CFA_COLOURS) else "?" for c in pattern)


def exposure_time_text(seconds: float) -> str:
    """1/250 s for short times that are (nearly) a whole fraction of a
    second, otherwise seconds: 2.5 s, 0.4 s. 0 means unknown."""
    if not seconds > 0 or not math.isfinite(seconds):
        return "unknown"
    if seconds < 1:
        denominator = 1 / seconds
        whole = round(denominator)
        if whole >= 2 and abs(denominator - whole) <= 0.02 * denominator:
            return f"1/{whole} s"
    return f"{seconds:.3g} s"


def f_number_text(f_number: float) -> str:
    return f"f/{round(f_number, 1):g}" if f_number > 0 else "unknown"


def iso_text(iso: float) -> str:
    return f"ISO {iso:g}" if iso > 0 else "unknown"


def focal_length_text(mm: float) -> str:
    return f"{round(mm, 2):g} mm" if mm > 0 else "unknown"


def ev_text(ev: float) -> str:
    """Signed, in EV: +0.25 EV, -1 EV, +0 EV."""
    return f"{round(ev, 2) + 0.0:+g} EV"


def numbers_text(values: Sequence[float] | NDArray[Any], digits: int | None = None) -> str:
    if digits is None:
        return " ".join(f"{v:g}" for v in values)
    return " ".join(f"{v:.{digits}f}" for v in values)


def matrix_text(matrix: NDArray[Any] | None) -> Readable:
    """Three lines of three numbers with 3 decimals, or 'absent'."""
    if matrix is None:
        return "absent"
    return [numbers_text(row, 3) for row in np.asarray(matrix, dtype=np.float64)]


def raw_stats(raw: NDArray[Any]) -> dict[str, Any]:
    """Shape, dtype, and min/max/mean of all samples (None when empty)."""
    stats: dict[str, Any] = {"shape": list(raw.shape), "dtype": str(raw.dtype)}
    if raw.size:
        stats.update(min=int(raw.min()), max=int(raw.max()), mean=float(raw.mean(dtype=np.float64)))
    else:
        stats.update(min=None, max=None, mean=None)
    return stats


def jsonable(value: object) -> Any:
    """A value of the dictionary as JSON data: arrays become nested lists,
    bytes {"length": n, "hex_prefix": first 16 bytes in hex}, and floats
    that JSON cannot hold (NaN, infinities) None."""
    if isinstance(value, np.ndarray):
        return jsonable(value.tolist())
    if isinstance(value, (bytes, bytearray)):
        return {"length": len(value), "hex_prefix": bytes(value[:16]).hex()}
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, (np.integer, np.floating, np.bool_)):
        return jsonable(value.item())
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def gps_text(gps: Mapping[str, Any] | None) -> str:
    """'33.126891, -117.326646, altitude -14.3 m, at 2016-01-01T23:07:27Z';
    the altitude and the time only when the file has them."""
    if gps is None:
        return "none"
    parts = [f"{gps['latitude']:.6f}, {gps['longitude']:.6f}"]
    if gps["altitude"] is not None:
        parts.append(f"altitude {gps['altitude']:.1f} m")
    if gps["timestamp"] is not None:
        parts.append(f"at {gps['timestamp']}")
    return ", ".join(parts)


def lens_text(lens_make: str | None, lens_model: str | None) -> str:
    """The lens make and model, either alone when the other is missing (or
    the model already starts with the make)."""
    make, model = (lens_make or "").strip(), (lens_model or "").strip()
    if make and model.startswith(make):
        make = ""
    return " ".join(part for part in (make, model) if part) or "unknown"


def _shown(text: str) -> str:
    """A text tag without the blanks that cameras pad them with."""
    return text.strip() or "(none)"


def header_stats(shape: Sequence[int]) -> dict[str, Any]:
    """Shape and dtype of the raw array, from the directories alone (the
    pixels not read)."""
    return {"shape": list(shape), "dtype": "uint16"}


def readable(d: Record, stats: dict[str, Any] | None = None) -> dict[str, Readable]:
    """The items of the text output, keyed like LABELS. `stats` are those of
    the raw array (raw_stats of d["raw"] when None; header_stats when the
    pixels were not read)."""
    out: dict[str, Readable] = {}
    out["make"] = _shown(d["make"])
    out["model"] = _shown(d["model"])
    out["unique_camera_model"] = _shown(d["unique_camera_model"])
    out["serial_number"] = _shown(d["serial_number"])
    out["dng_version"] = ".".join(map(str, d["dng_version"]))
    out["raw_ifd"] = d["raw_ifd"]

    if d["is_tiled"]:
        out["layout"] = f"tiles {d['tile_width']} x {d['tile_length']}"
    else:
        out["layout"] = "strips"
    out["geometry"] = f"{d['width']} x {d['height']} (width x height)"
    out["orientation"] = named(d["orientation"], ORIENTATIONS)
    out["compression"] = named(d["compression"], COMPRESSION_NAMES)
    out["photometric"] = named(d["photometric_interpretation"], PHOTOMETRIC_NAMES)
    out["bits_per_sample"] = str(d["bits_per_sample"])
    out["samples_per_pixel"] = str(d["samples_per_pixel"])

    rows, cols = d["cfa_repeat_rows"], d["cfa_repeat_cols"]
    if d["cfa_pattern"]:
        out["cfa_pattern"] = f"{cfa_letters(d['cfa_pattern'])} ({rows} x {cols})"
    else:
        out["cfa_pattern"] = "none"

    black = d["black_level"]
    if not black:
        out["black_level"] = "none"
    else:
        text = numbers_text(black)
        brows, bcols = d["black_level_repeat_rows"], d["black_level_repeat_cols"]
        if brows * bcols > 1:
            text += f" ({brows} x {bcols} cell)"
        out["black_level"] = text
    white = str(d["white_level"]) if d["white_level"] else "none"
    per_sample = d["white_level_per_sample"]
    if per_sample is not None and len(per_sample) > 1:
        white += f" (per sample {numbers_text(per_sample)})"
    out["white_level"] = white
    table = d["linearization_table"]
    out["linearization_table"] = (
        f"{len(table)} entries, {min(table)} .. {max(table)}" if table else "none")

    out["color_matrix_1"] = matrix_text(d["color_matrix_1"])
    out["color_matrix_2"] = matrix_text(d["color_matrix_2"])
    out["forward_matrix_1"] = matrix_text(d["forward_matrix_1"])
    out["forward_matrix_2"] = matrix_text(d["forward_matrix_2"])
    neutral = d["as_shot_neutral"]
    out["as_shot_neutral"] = numbers_text(neutral, 3) if neutral else "none"
    out["calibration_illuminant_1"] = named(d["calibration_illuminant_1"], LIGHT_SOURCES)
    out["calibration_illuminant_2"] = named(d["calibration_illuminant_2"], LIGHT_SOURCES)

    if d["has_active_area"]:
        top, left, bottom, right = d["active_area"]
        out["active_area"] = (f"top {top}, left {left}, bottom {bottom}, right {right}"
                              f" ({right - left} x {bottom - top})")
    else:
        out["active_area"] = "none (whole image)"
    (x, y), (w, h) = d["default_crop_origin"], d["default_crop_size"]
    out["default_crop"] = f"origin ({x:g}, {y:g}), size {w:g} x {h:g}" if w and h else "none"
    noise = d["noise_profile"]
    out["noise_profile"] = (f"slope {noise['slope']:.4g}, offset {noise['offset']:.4g}"
                            if noise["present"] else "absent")
    lists = [(1, d["opcode_list_1"]), (2, d["opcode_list_2"]), (3, d["opcode_list_3"])]
    out["opcode_lists"] = ", ".join(
        f"OpcodeList{n}: {len(data)} bytes" for n, data in lists if data is not None) or "none"

    out["exposure_time"] = exposure_time_text(d["exposure_time"])
    out["f_number"] = f_number_text(d["f_number"])
    out["iso_speed"] = iso_text(d["iso_speed"])
    out["focal_length"] = focal_length_text(d["focal_length"])
    out["baseline_exposure"] = ev_text(d["baseline_exposure"])
    out["capture_time"] = d["capture_time"] or "unknown"
    out["gps"] = gps_text(d["gps"])
    out["lens"] = lens_text(d["lens_make"], d["lens_model"])

    stats = raw_stats(d["raw"]) if stats is None else stats
    shape = " x ".join(map(str, stats["shape"]))
    if "mean" not in stats:
        out["raw_stats"] = f"array {shape} {stats['dtype']}, not read"
    elif stats["mean"] is None:
        out["raw_stats"] = f"array {shape} {stats['dtype']}, empty"
    else:
        out["raw_stats"] = (f"array {shape} {stats['dtype']}, min {stats['min']},"
                            f" max {stats['max']}, mean {stats['mean']:.1f}")
    return out


def summarize(path: str, d: Record, stats: dict[str, Any] | None = None) -> dict[str, Any]:
    """The JSON object of one file: its path, the dictionary without the
    pixel array ("metadata"), statistics of the pixel array ("raw"; `stats`
    when given, as readable takes them) and the readable text of every item
    ("readable")."""
    stats = raw_stats(d["raw"]) if stats is None else stats
    metadata = {key: jsonable(value) for key, value in d.items() if key != "raw"}
    return {
        "path": path,
        "metadata": metadata,
        "raw": stats,
        "readable": readable(d, stats),
    }


def format_text(path: str, items: dict[str, Readable]) -> str:
    """The text block of one file: the path, then one aligned line per item
    (continuation lines for matrices)."""
    width = max(len(label) for label in LABELS.values())
    lines = [path]
    for key, label in LABELS.items():
        value = items[key]
        first, *rest = [value] if isinstance(value, str) else value
        lines.append(f"  {label:<{width}}  {first}")
        lines.extend(f"  {'':<{width}}  {more}" for more in rest)
    return "\n".join(lines)
