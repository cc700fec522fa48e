"""The dictionary that ``dng.load`` returns, for type checkers: ``_dng``'s
45 keys (``_dng.DngDict``) and then dng's own."""

from __future__ import annotations

from typing import TYPE_CHECKING, TypedDict


class GpsPosition(TypedDict):
    """The "gps" entry: signed decimal degrees (south and west negative),
    metres (below sea level negative), ISO 8601 UTC."""

    latitude: float
    longitude: float
    altitude: float | None
    timestamp: str | None


if TYPE_CHECKING:
    from _dng import DngDict

    class LoadResult(DngDict):
        """What dng.load returns: _dng's 45 keys in their order, then these."""

        raw_ifd: str
        orientation: int
        capture_time: str | None
        gps: GpsPosition | None
        lens_make: str | None
        lens_model: str | None
        exposure_program: int | None
        baseline_noise: float | None
        baseline_sharpness: float | None
        linear_response_limit: float | None
        profile_name: str | None
else:
    # _dng's TypedDict exists for type checkers only; at run time the result
    # is a plain dict.
    LoadResult = dict
