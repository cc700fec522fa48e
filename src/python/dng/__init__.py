"""dng: DNG raw photo files as NumPy arrays, with the metadata a raw
development pipeline needs.

``load`` returns the same 45 keys as ``_dng.load_dng``, in the same order and
with the same types, followed by keys of its own; ``load_raw`` returns the
raw array alone. Both read the layouts cameras write today (the raw image in
IFD0, packed samples, lossless JPEG with restart intervals) from a path, an
open binary file or a buffer, with the interpreter lock released.
``load_many`` reads many files with a pool of threads, in input order;
``dng.dask`` (the extra ``dng[dask]``) spreads files over a Dask cluster.
"""

from __future__ import annotations

from ._core import DngError, FormatError, UnsupportedError, build_info
from ._load import Source, load, load_raw
from .batch import LoadFailure, load_many

__version__ = "0.2.0"

__all__ = [
    "DngError",
    "FormatError",
    "LoadFailure",
    "Source",
    "UnsupportedError",
    "__version__",
    "build_info",
    "load",
    "load_many",
    "load_raw",
]
