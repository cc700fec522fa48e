"""Typed use of _dng, checked by mypy in test_typing.py (not a test itself).

Every line here must type-check under mypy --strict against the installed
stub: the dictionary keys, their value types and the None cases."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

import _dng

if TYPE_CHECKING:
    # Names of the stub alone: load_dng returns a plain dict at run time.
    from _dng import DngDict, NoiseProfile


def black_and_white(path: str) -> tuple[float, int]:
    d: DngDict = _dng.load_dng(path)
    black = sum(d["black_level"]) / len(d["black_level"]) if d["black_level"] else 0.0
    per_sample = d["white_level_per_sample"]
    white = max(per_sample) if per_sample is not None else d["white_level"]
    return black, white


def normalized(path: bytes) -> NDArray[np.float32]:
    d = _dng.load_dng(path)
    raw: NDArray[np.uint16] = d["raw"]
    scale = np.float32(1.0 / max(d["white_level"], 1))
    out: NDArray[np.float32] = raw.astype(np.float32) * scale
    return out


def camera_to_xyz(path: bytearray) -> NDArray[np.float32]:
    d = _dng.load_dng(path)
    forward = d["forward_matrix_1"]
    if forward is None:
        return d["color_matrix_1"]
    return forward


def noise(path: str) -> tuple[float, float] | None:
    profile: NoiseProfile = _dng.load_dng(path)["noise_profile"]
    return (profile["slope"], profile["offset"]) if profile["present"] else None


def opcode_sizes(path: str) -> list[int]:
    d = _dng.load_dng(path)
    lists: list[bytes | None] = [d["opcode_list_1"], d["opcode_list_2"], d["opcode_list_3"]]
    return [len(b) for b in lists if b is not None]


def describe(path: str) -> str:
    d = _dng.load_dng(path)
    version = ".".join(str(v) for v in d["dng_version"])
    top, left, bottom, right = d["active_area"]
    table = d["linearization_table"]
    levels = len(table) if table is not None else 0
    exposure = f"{d['exposure_time']:.4f} s f/{d['f_number']:.1f} ISO {d['iso_speed']:.0f}"
    return (f"{d['make']} {d['model']} ({d['unique_camera_model']}, {d['serial_number']}) "
            f"DNG {version}, {right - left} x {bottom - top}, {levels} levels, {exposure}, "
            f"tiled={d['is_tiled']} cfa={d['cfa_pattern']} crop={d['default_crop_size']}")


def raw_only(path: str) -> int:
    pixels: NDArray[np.uint16] = _dng.load_dng_raw_only(path)
    return int(pixels.max()) if pixels.size else 0


VERSION: str = _dng.__version__
