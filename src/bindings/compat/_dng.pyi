"""Type stub of the _dng extension module (src/bindings/compat/*.cpp).

Installed as the stub-only package ``_dng-stubs`` (``_dng-stubs/__init__.pyi``)
beside the compiled module; see the README.
"""

from typing import TypedDict, type_check_only

import numpy as np
from numpy.typing import NDArray

__version__: str

@type_check_only
class NoiseProfile(TypedDict):
    """The "noise_profile" entry. slope and offset are 0.0 unless present."""

    present: bool
    slope: float
    offset: float

@type_check_only
class DngDict(TypedDict):
    """The dictionary that load_dng returns, its 45 keys in their order."""

    raw: NDArray[np.uint16]
    width: int
    height: int
    bits_per_sample: int
    compression: int
    photometric_interpretation: int
    samples_per_pixel: int
    is_tiled: bool
    tile_width: int
    tile_length: int
    cfa_pattern: list[int]
    cfa_repeat_rows: int
    cfa_repeat_cols: int
    cfa_layout: int
    black_level: list[float]
    white_level: int
    white_level_per_sample: list[int] | None
    linearization_table: list[int] | None
    black_level_repeat_rows: int
    black_level_repeat_cols: int
    color_matrix_1: NDArray[np.float32]
    color_matrix_2: NDArray[np.float32] | None
    calibration_illuminant_1: int
    calibration_illuminant_2: int
    forward_matrix_1: NDArray[np.float32] | None
    forward_matrix_2: NDArray[np.float32] | None
    as_shot_neutral: list[float]
    active_area: list[int]
    has_active_area: bool
    default_crop_origin: list[float]
    default_crop_size: list[float]
    baseline_exposure: float
    iso_speed: float
    exposure_time: float
    f_number: float
    focal_length: float
    noise_profile: NoiseProfile
    opcode_list_1: bytes | None
    opcode_list_2: bytes | None
    opcode_list_3: bytes | None
    make: str
    model: str
    unique_camera_model: str
    serial_number: str
    dng_version: list[int]

def load_dng(path: str | bytes | bytearray) -> DngDict:
    """Parse a DNG file and return a dict of metadata + raw pixel array."""

def load_dng_raw_only(path: str | bytes | bytearray) -> NDArray[np.uint16]:
    """Parse a DNG file and return only the raw pixel array."""
