"""The opcode lists of a DNG file (OpcodeList1, OpcodeList2, OpcodeList3) as
typed, immutable values.

``parse(data)`` takes a list's bytes as stored (big-endian whatever the
file's byte order) and returns one frozen dataclass per opcode, in order.
Every opcode has ``id``, ``version`` (the DNG version that introduced it, a
tuple of 4), ``optional`` (a reader may skip it) and ``skip_if_preview`` (a
quick preview may leave it out; the full-quality image applies it); its parameters follow under readable
names, arrays as read-only NumPy arrays. An opcode of an id this package does
not know is an ``UnknownOpcode`` with its parameter bytes. A malformed list
raises ``dng.FormatError`` naming the opcode and its byte offset.

The parse is the one the development uses (``dng._core.parse_opcode_list``).
"""

from __future__ import annotations

from dataclasses import dataclass, field, fields
from typing import Any, ClassVar

import numpy as np
from numpy.typing import NDArray

from . import _core

__all__ = [
    "Area",
    "DeltaPerColumn",
    "DeltaPerRow",
    "FixBadPixelsConstant",
    "FixBadPixelsList",
    "FixVignetteRadial",
    "GainMap",
    "MapPolynomial",
    "MapTable",
    "Opcode",
    "ScalePerColumn",
    "ScalePerRow",
    "TrimBounds",
    "UnknownOpcode",
    "WarpFisheye",
    "WarpFisheyePlane",
    "WarpPlane",
    "WarpRectilinear",
    "WarpRectilinear2",
    "WarpRectilinear2Plane",
    "WarpRectilinearPlane",
    "parse",
]


def _short(value: Any) -> str:
    """A value for a repr: arrays by shape and type, never their contents."""
    if isinstance(value, np.ndarray):
        return f"<array {value.shape} {value.dtype}>"
    return repr(value)


@dataclass(frozen=True, slots=True)
class Area:
    """Where an opcode works: rows top..bottom-1 and columns left..right-1
    (all zero: the whole image), planes plane..plane+planes-1, every
    row_pitch-th row and col_pitch-th column."""

    top: int
    left: int
    bottom: int
    right: int
    plane: int
    planes: int
    row_pitch: int
    col_pitch: int


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class Opcode:
    """What every opcode has. Subclasses add their parameters."""

    name: ClassVar[str] = ""
    id: int
    version: tuple[int, int, int, int]
    optional: bool
    skip_if_preview: bool

    def __repr__(self) -> str:
        parts = [f"{f.name}={_short(getattr(self, f.name))}" for f in fields(self)]
        return f"{type(self).__name__}({', '.join(parts)})"

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        for f in fields(self):
            a, b = getattr(self, f.name), getattr(other, f.name)
            if isinstance(a, np.ndarray):
                if not np.array_equal(a, b):
                    return False
            elif a != b:
                return False
        return True

    __hash__ = None  # type: ignore[assignment]


@dataclass(frozen=True, slots=True)
class WarpRectilinearPlane:
    """WarpRectilinear's lens model of one plane: kr0..kr3 (coefficients of
    r^0, r^2, r^4, r^6) and kt0, kt1."""

    radial: tuple[float, float, float, float]
    tangential: tuple[float, float]


# WarpRectilinearPlane's former name, kept for code that imports it.
WarpPlane = WarpRectilinearPlane


@dataclass(frozen=True, slots=True)
class WarpRectilinear2Plane:
    """WarpRectilinear2's lens model of one plane: the coefficients of r^0 to
    r^14, kt0, kt1 and the radii where the radial function holds."""

    radial: tuple[float, ...]
    tangential: tuple[float, float]
    min_valid_radius: float
    max_valid_radius: float


@dataclass(frozen=True, slots=True)
class WarpFisheyePlane:
    """WarpFisheye's model of one plane: kr0..kr3."""

    radial: tuple[float, float, float, float]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class WarpRectilinear(Opcode):
    name: ClassVar[str] = "WarpRectilinear"
    planes: tuple[WarpRectilinearPlane, ...]
    centre_x: float
    centre_y: float


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class WarpRectilinear2(Opcode):
    name: ClassVar[str] = "WarpRectilinear2"
    planes: tuple[WarpRectilinear2Plane, ...]
    centre_x: float
    centre_y: float
    reciprocal: bool


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class WarpFisheye(Opcode):
    name: ClassVar[str] = "WarpFisheye"
    planes: tuple[WarpFisheyePlane, ...]
    centre_x: float
    centre_y: float


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class FixVignetteRadial(Opcode):
    """Gain 1 + k0 r^2 + k1 r^4 + ... + k4 r^10 about the optical centre."""

    name: ClassVar[str] = "FixVignetteRadial"
    k: tuple[float, float, float, float, float]
    centre_x: float
    centre_y: float


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class FixBadPixelsConstant(Opcode):
    name: ClassVar[str] = "FixBadPixelsConstant"
    constant: int
    bayer_phase: int


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class FixBadPixelsList(Opcode):
    """points: (N, 2) rows and columns; rects: (M, 4) top, left, bottom,
    right."""

    name: ClassVar[str] = "FixBadPixelsList"
    bayer_phase: int
    points: NDArray[np.int32]
    rects: NDArray[np.int32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class TrimBounds(Opcode):
    name: ClassVar[str] = "TrimBounds"
    top: int
    left: int
    bottom: int
    right: int


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class MapTable(Opcode):
    name: ClassVar[str] = "MapTable"
    area: Area
    table: NDArray[np.uint16]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class MapPolynomial(Opcode):
    name: ClassVar[str] = "MapPolynomial"
    area: Area
    coefficients: tuple[float, ...]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class GainMap(Opcode):
    """gains: (points_v, points_h, map planes) float32."""

    name: ClassVar[str] = "GainMap"
    area: Area
    points_v: int
    points_h: int
    spacing_v: float
    spacing_h: float
    origin_v: float
    origin_h: float
    gains: NDArray[np.float32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class DeltaPerRow(Opcode):
    name: ClassVar[str] = "DeltaPerRow"
    area: Area
    values: NDArray[np.float32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class DeltaPerColumn(Opcode):
    name: ClassVar[str] = "DeltaPerColumn"
    area: Area
    values: NDArray[np.float32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class ScalePerRow(Opcode):
    name: ClassVar[str] = "ScalePerRow"
    area: Area
    values: NDArray[np.float32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class ScalePerColumn(Opcode):
    name: ClassVar[str] = "ScalePerColumn"
    area: Area
    values: NDArray[np.float32]


@dataclass(frozen=True, repr=False, eq=False, slots=True)
class UnknownOpcode(Opcode):
    """An opcode of an id this package does not know: its parameter bytes."""

    name: ClassVar[str] = "unknown"
    data: bytes = field(default=b"")


_CLASSES: dict[str, type[Opcode]] = {
    c.name: c
    for c in (WarpRectilinear, WarpRectilinear2, WarpFisheye, FixVignetteRadial,
              FixBadPixelsConstant, FixBadPixelsList, TrimBounds, MapTable, MapPolynomial,
              GainMap, DeltaPerRow, DeltaPerColumn, ScalePerRow, ScalePerColumn)
}
_PLANES: dict[type[Opcode], type] = {
    WarpRectilinear: WarpRectilinearPlane,
    WarpRectilinear2: WarpRectilinear2Plane,
    WarpFisheye: WarpFisheyePlane,
}


def _opcode(name: str, id: int, version: tuple[int, int, int, int], optional: bool,
            skip_if_preview: bool, params: dict[str, Any]) -> Opcode:
    cls = _CLASSES.get(name, UnknownOpcode)
    if "area" in params:
        params["area"] = Area(**params["area"])
    if "planes" in params:
        plane = _PLANES[cls]
        params["planes"] = tuple(plane(**p) for p in params["planes"])
    return cls(id=id, version=version, optional=optional,
               skip_if_preview=skip_if_preview, **params)


def parse(data: bytes | bytearray | memoryview) -> tuple[Opcode, ...]:
    """The opcodes of one opcode list, its bytes as stored in the file."""
    return tuple(_opcode(*item) for item in _core.parse_opcode_list(data))
