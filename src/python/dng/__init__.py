"""dng: DNG raw photo files as NumPy arrays, with the metadata a raw
development pipeline needs.

``load`` returns the same 45 keys as ``_dng.load_dng``, in the same order and
with the same types, followed by keys of its own; ``load_raw`` returns the
raw array alone. Both read the layouts cameras write today (the raw image in
IFD0, packed samples, lossless JPEG with restart intervals, JPEG XL, lossy
DNG, planar data) from a path, an open binary file or a buffer, with the
interpreter lock released. ``LoadResult`` is the type of ``load``'s result
for type checkers. ``DngFile`` opens a file once and reads its directories
alone (``read_metadata``), its pixels only when asked for, and shows every
directory (``Ifd``) with every tag, the XMP packet, the previews and the
semantic masks (``Mask``).
``load_many`` reads many files with a pool of threads, in input order;
``dng.dask`` (the extra ``dng[dask]``) spreads files over a Dask cluster.
``develop`` develops the raw image stage by stage (``Developed``).
"""

from __future__ import annotations

from . import gain_table_map, opcodes
from ._core import DngError, FormatError, UnsupportedError, build_info
from ._develop import Developed, develop
from ._file import DngFile, read_metadata
from ._ifd import Entry, Ifd, LazyValue, Mask, Preview, Rational
from ._load import load, load_raw
from ._source import Source
from ._result import GpsPosition, LoadResult
from .batch import LoadFailure, load_many

__version__ = "0.2.0"

__all__ = [
    "Developed",
    "DngError",
    "DngFile",
    "Entry",
    "FormatError",
    "GpsPosition",
    "Ifd",
    "LazyValue",
    "LoadFailure",
    "LoadResult",
    "Mask",
    "Preview",
    "Rational",
    "Source",
    "UnsupportedError",
    "__version__",
    "build_info",
    "develop",
    "load",
    "load_many",
    "load_raw",
    "gain_table_map",
    "opcodes",
    "read_metadata",
]
