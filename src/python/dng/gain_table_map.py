"""The ProfileGainTableMap of a DNG file (tag 52525, or ProfileGainTableMap2,
tag 52544) as a typed, immutable value: Apple ProRAW's local tone mapping.

A grid of ``points`` (rows, columns) gain tables spread over the image from
``origin`` in steps of ``spacing`` (both (vertical, horizontal), in units
of the image's height and width), each of ``table_points`` gains. A pixel's
table position is its weight (``weights`` times R, G, B, min and max of its
linear ProPhoto RGB, times 2^BaselineExposure, held to 0..1 and raised to
``gamma``) times ``table_points``; its gain, interpolated trilinearly over
row, column and table position, multiplies R, G and B alike.

``parse(data, byteorder, version)`` reads a map's bytes as stored, in the
file's byte order ("<" or ">"); ``DngFile.profile_gain_table_map`` is the map
``dng.develop`` applies. A malformed map raises ``dng.FormatError``
("Malformed ProfileGainTableMap: <what>").
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from . import _core

__all__ = ["GainTableMap", "parse"]


@dataclass(frozen=True, slots=True)
class GainTableMap:
    """One gain table map. ``gains`` is a read-only float32 array of
    (rows, columns, table_points); ``data_type`` is how version 2 stores
    them (0 uint8, 1 uint16, 2 float16, 3 float32), decoded here."""

    version: int
    points: tuple[int, int]
    spacing: tuple[float, float]
    origin: tuple[float, float]
    table_points: int
    weights: tuple[float, float, float, float, float]
    data_type: int
    gamma: float
    gain_range: tuple[float, float]
    gains: NDArray[np.float32]

    def __repr__(self) -> str:
        return (f"GainTableMap(version={self.version}, points={self.points}, "
                f"table_points={self.table_points}, weights={self.weights}, "
                f"gamma={self.gamma})")


def _from_dict(d: dict[str, Any]) -> GainTableMap:
    return GainTableMap(**d)


def parse(data: bytes | bytearray | memoryview, byteorder: str = "<",
          version: int = 1) -> GainTableMap:
    """A map from its bytes: byteorder "<" or ">" as the file's, version 1
    for tag 52525, 2 for tag 52544."""
    if byteorder not in ("<", ">"):
        raise ValueError(f"byteorder must be '<' or '>', not {byteorder!r}")
    return _from_dict(_core.parse_gain_table_map(data, byteorder == "<", version))
