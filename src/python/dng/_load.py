"""``load`` and ``load_raw``: a DNG file's raw array, with its metadata or alone."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from ._result import LoadResult
from ._source import Source, check_threads, opened

def load(source: Source, *, threads: int | None = None) -> LoadResult:
    """Read a DNG file: the raw array and its metadata.

    ``source`` is a path, a binary file object (read from where it stands)
    or a buffer. ``threads``: threads decoding at once; None, every core.

    The first 45 keys are those of ``_dng.load_dng``, in the same order and
    with the same types: ``raw`` (uint16, (H, W) for CFA data, (H, W, S) for
    LinearRaw), geometry and encoding, CFA description, black and white
    levels, linearization table, colour and forward matrices, illuminants,
    as-shot neutral, active area and default crop, baseline exposure, the
    Exif exposure values, ``noise_profile``, the three opcode lists as bytes,
    camera strings and ``dng_version``. Then, each None where the file lacks
    it:

    - ``raw_ifd``: "IFD0" or "SubIFD <n>", where the raw image was found
    - ``orientation``: TIFF Orientation of IFD0, 1 when absent
    - ``capture_time``: ISO 8601, with subseconds and offset when present
    - ``gps``: ``latitude``, ``longitude``, ``altitude``, ``timestamp``
    - ``lens_make``, ``lens_model``, ``exposure_program``
    - ``baseline_noise``, ``baseline_sharpness``, ``linear_response_limit``
    - ``profile_name``: the embedded camera profile's name

    docs/dictionary.md gives every key's type and its value when the file
    lacks the tag.

    Raises OSError (FileNotFoundError, IsADirectoryError, PermissionError) for
    a path that cannot be opened, UnsupportedError for a valid file in a
    layout this build does not read, FormatError for a damaged or invalid
    file; both are DngError, a RuntimeError, whose ``filename`` is the path
    when the source was one (its text then starts with the path and a colon). A path with a NUL byte is a ValueError; bytes
    that hold a file rather than name one (a TIFF header, or longer than any
    path) and a ``threads`` that is not an int are a TypeError.
    """
    count = check_threads(threads)
    with opened(source) as core:
        # Pixels first: a damaged image is the error to report, as when
        # the file is read in one pass.
        raw = core.raw(count)
        result: LoadResult = {"raw": raw, **core.metadata()}  # type: ignore[typeddict-item]
    return result


def load_raw(source: Source, *, threads: int | None = None) -> NDArray[np.uint16]:
    """Read only the raw array of a DNG file: uint16, (H, W) for CFA data,
    (H, W, S) for LinearRaw. Sources and exceptions as for ``load``."""
    count = check_threads(threads)
    with opened(source) as core:
        raw: NDArray[np.uint16] = core.raw(count)
    return raw
