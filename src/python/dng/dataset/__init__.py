"""A folder of DNG files to a dataset: ``dng.dataset.build(sources, out)``
and the command ``dng-dataset SOURCES... -o OUT``.

The store is a Zarr group that ``zarr.open_group(OUT)`` reads without dng:
one array per shape and dtype of the entries, (N, ...) with one file per
chunk along N, each with the attribute ``sources`` (the files in the order
of their entries; ``planes`` with ``pack``, ``crop`` with ``crop``), and
``OUT/index.parquet``, one row per source in input order: the source, its
size and modification time, the array and position of its entry (missing
for a file that failed), the error's type and message, and the metadata
columns of ``dng.dask.read_metadata``.

An entry is the file at ``stage``, as ``dng.load_raw`` (1) or
``dng.develop(stage=...)`` returns it, with develop's keywords; ``pack``
turns a 2 x 2 mosaic (stages 1 and 2) into four planes (H/2, W/2, 4) in the
cell's reading order, ``crop=(h, w)`` keeps the centre. Nothing else is cut
or padded.

A file that fails (its directories, its pixels, a pack or crop that does
not fit it) gets its row with its error; the others go on. A rerun skips
the entries already complete (same source, size and modification time) and
finishes the rest, whatever moment the last run was killed at; the same
entries land at the same places. ``overwrite=True`` starts afresh.

``workers`` threads read and write (default: the cores the process may use),
a few files in flight each; ``dask_local=N`` or ``scheduler=ADDRESS`` runs
the same job on a Dask cluster sharing the store's file system.
``dng.dataset.open(OUT)`` gives the table, the arrays and a map-style
dataset for a PyTorch DataLoader.
"""

from __future__ import annotations

from ._build import Summary, build
from ._entry import EntryError, Options, UsageError
from ._open import Dataset, open

__all__ = ["Dataset", "EntryError", "Options", "Summary", "UsageError", "build", "open"]
