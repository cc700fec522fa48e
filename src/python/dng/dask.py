"""Many DNG files on Dask: a lazy stack of raw arrays and a table of
metadata, computed wherever Dask runs (threads, processes, a cluster).

Needs the extra ``dng[dask]`` (Dask with its array module, pandas, fsspec).

Sources are local paths or URLs that fsspec opens (``s3://``, ``gcs://``,
``memory://``, ...); a URL is opened with ``fsspec.open(url, "rb")`` and the
file object goes to ``dng.load`` as it is, with no temporary file. Every file
is read by one Dask task with ``threads=1``: Dask's workers supply the
parallelism.

Shapes. A stack needs one shape, which a file's directories tell without a
pixel being read. ``read_raw`` takes it from the first file when called,
builds the stack on it, and checks every other file when its chunk is
computed: a file of another shape fails that computation with a
``ShapeError`` naming it. The grouping of a mixed set (``group_by_shape``)
and ``read_raw(..., shape=S)`` read every file's directories first (a few
kilobytes each, spread over the workers); the grouped ``ShapeError`` lists
the shapes found.
"""

from __future__ import annotations

import functools
import os
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any, Union

import numpy as np
from numpy.typing import NDArray

from . import _load
from ._source import unnamed_text
from ._file import DngFile
from .batch import FILE_FAILURES, require_many

if TYPE_CHECKING:
    import dask.array
    import pandas

#: A local path or an fsspec URL.
PathSource = Union[str, "os.PathLike[str]"]

#: The shape of one raw array: (H, W) for CFA data, (H, W, S) for LinearRaw.
Shape = tuple[int, ...]

DASK_EXTRA = "dng.dask needs Dask, pandas and fsspec: pip install 'dng[dask]'"

# Examples of sources in a grouped shape message, per shape.
EXAMPLES = 3

# The columns of read_metadata: the scalar keys of dng.load in its order,
# the two dictionaries flattened in place, as pandas' nullable types so that
# a failed file's row is missing values (<NA>) rather than a change of type.
# The keys left out hold lists, arrays or bytes (see METADATA_LEFT_OUT).
METADATA_COLUMNS: dict[str, str] = {
    "source": "string",
    "width": "Int64",
    "height": "Int64",
    "bits_per_sample": "Int64",
    "compression": "Int64",
    "photometric_interpretation": "Int64",
    "samples_per_pixel": "Int64",
    "is_tiled": "boolean",
    "tile_width": "Int64",
    "tile_length": "Int64",
    "cfa_repeat_rows": "Int64",
    "cfa_repeat_cols": "Int64",
    "cfa_layout": "Int64",
    "white_level": "Int64",
    "black_level_repeat_rows": "Int64",
    "black_level_repeat_cols": "Int64",
    "calibration_illuminant_1": "Int64",
    "calibration_illuminant_2": "Int64",
    "has_active_area": "boolean",
    "baseline_exposure": "Float64",
    "iso_speed": "Float64",
    "exposure_time": "Float64",
    "f_number": "Float64",
    "focal_length": "Float64",
    "noise_profile_present": "boolean",
    "noise_profile_slope": "Float64",
    "noise_profile_offset": "Float64",
    "make": "string",
    "model": "string",
    "unique_camera_model": "string",
    "serial_number": "string",
    "raw_ifd": "string",
    "orientation": "Int64",
    "capture_time": "string",
    "gps_latitude": "Float64",
    "gps_longitude": "Float64",
    "gps_altitude": "Float64",
    "gps_timestamp": "string",
    "lens_make": "string",
    "lens_model": "string",
    "exposure_program": "Int64",
    "baseline_noise": "Float64",
    "baseline_sharpness": "Float64",
    "linear_response_limit": "Float64",
    "profile_name": "string",
    "error": "string",
}

#: The keys of dng.load that are no column.
METADATA_LEFT_OUT = frozenset({
    "raw", "cfa_pattern", "black_level", "white_level_per_sample", "linearization_table",
    "color_matrix_1", "color_matrix_2", "forward_matrix_1", "forward_matrix_2",
    "as_shot_neutral", "active_area", "default_crop_origin", "default_crop_size",
    "opcode_list_1", "opcode_list_2", "opcode_list_3", "dng_version",
})

# The dictionaries of dng.load that become columns "<key>_<part>".
FLATTENED = ("noise_profile", "gps")


__all__ = ["ShapeError", "check_shapes", "group_by_shape", "read_metadata", "read_raw"]


def __dir__() -> list[str]:
    """The API, not the names the module works with (os, NumPy, typing)."""
    return sorted(__all__)


class ShapeError(ValueError):
    """Files of more than one raw shape where one stack was asked for."""


@contextmanager
def _extra() -> Iterator[None]:
    """Imports of the optional dependencies: a missing one names the extra."""
    try:
        yield
    except ImportError as error:
        raise ImportError(f"{DASK_EXTRA} ({error})") from error


def _name(source: PathSource) -> str:
    path = os.fspath(source)
    if not isinstance(path, str):
        raise TypeError(f"sources must be str or os.PathLike[str], not {type(path).__name__}")
    return path


def _is_url(path: str) -> bool:
    return "://" in path


def _read(path: str, raw_only: bool) -> Any:
    """dng.load (or load_raw) of a local path or an fsspec URL, one thread."""
    if _is_url(path):
        import fsspec

        with fsspec.open(path, "rb") as file:
            return _load.load_raw(file, threads=1) if raw_only else _load.load(file, threads=1)
    return _load.load_raw(path, threads=1) if raw_only else _load.load(path, threads=1)


# Files whose directories one task reads: a file's directories take a tenth
# of a millisecond, a task's scheduling a millisecond or more.
HEADERS_PER_TASK = 64


def _batches(paths: list[str]) -> list[list[str]]:
    return [paths[k:k + HEADERS_PER_TASK] for k in range(0, len(paths), HEADERS_PER_TASK)]


def _each(function: Any, paths: list[str]) -> list[Any]:
    """function(path) of each path: one task's batch."""
    return [function(path) for path in paths]


def _headers(path: str) -> DngFile:
    """The directories of a local path or an fsspec URL, read without a
    pixel (closed again: the shape and the metadata stay)."""
    if _is_url(path):
        import fsspec

        with fsspec.open(path, "rb") as file, DngFile(file, threads=1) as opened:
            return opened
    with DngFile(path, threads=1) as opened:
        return opened


def _shape_of(path: str) -> Shape:
    """The raw shape of one file, from its directories (a task of
    group_by_shape)."""
    try:
        return _headers(path).shape
    except FILE_FAILURES as error:
        error.add_note(f"while reading {path!r}")
        raise


def _chunk(path: str, shape: Shape) -> NDArray[np.uint16]:
    """The raw array of one file as one chunk of a stack of `shape`."""
    try:
        raw: NDArray[np.uint16] = _read(path, raw_only=True)
    except FILE_FAILURES as error:
        error.add_note(f"while reading {path!r}")
        raise
    if raw.shape != shape:
        raise ShapeError(
            f"{path!r} holds a raw image of shape {raw.shape}, not {shape} like the first file "
            "of the stack; dng.dask.group_by_shape(sources) groups the files by shape and "
            "read_raw(sources, shape=...) stacks one group")
    return raw


def _grouped_message(groups: dict[Shape, list[str]]) -> str:
    lines = [f"the files hold raw images of {len(groups)} shapes; read_raw(sources, shape=...) "
             "stacks one of them:"]
    for shape, paths in sorted(groups.items(), key=lambda item: -len(item[1])):
        examples = ", ".join(repr(p) for p in paths[:EXAMPLES])
        more = ", ..." if len(paths) > EXAMPLES else ""
        lines.append(f"  {shape}: {len(paths)} file{'s' if len(paths) != 1 else ''}, "
                     f"e.g. {examples}{more}")
    return "\n".join(lines)


def group_by_shape(sources: Iterable[PathSource]) -> dict[Shape, list[str]]:
    """The sources (as str) by the shape of their raw array, in input order
    within each shape and in order of first appearance between shapes.

    Reads the directories of every file (never a pixel), in Dask tasks of
    64 files each, on the current scheduler.
    A file that cannot be read raises its error (with a note naming it);
    ``read_metadata`` lists such files instead."""
    with _extra():
        from dask.base import compute
        from dask.delayed import delayed

    require_many(sources)
    paths = [_name(source) for source in sources]
    tasks = [delayed(_each, pure=True)(_shape_of, batch) for batch in _batches(paths)]
    shapes = [shape for batch in compute(*tasks) for shape in batch]
    groups: dict[Shape, list[str]] = {}
    for path, shape in zip(paths, shapes, strict=True):
        groups.setdefault(tuple(shape), []).append(path)
    return groups


def _block(paths: tuple[str, ...], shape: Shape, per_chunk: int,
           block_id: tuple[int, ...]) -> NDArray[np.uint16]:
    """The files of one chunk of read_raw's stack, stacked."""
    first = block_id[0] * per_chunk
    names = paths[first:first + per_chunk]
    return np.stack([_chunk(name, shape) for name in names])


def read_raw(sources: Iterable[PathSource], *, shape: Shape | None = None,
             files_per_chunk: int = 1) -> dask.array.Array:
    """The raw arrays of the files as one lazy Dask array of shape (N, H, W)
    (CFA) or (N, H, W, S) (LinearRaw), uint16, ``files_per_chunk`` files to
    a chunk, in input order. The graph is one layer however many files.

    shape=None: the first file's directories give the shape (no pixel is
    read); a file of another shape fails the computation of its chunk with
    ShapeError.

    shape=(H, W) or (H, W, S): every file's directories are read now (see
    group_by_shape: no pixel, a few kilobytes a file) and the stack holds
    the files of that shape only, ``group_by_shape(sources)[shape]``. A
    shape no file has raises ShapeError listing the shapes found, with
    counts and example files.

    A file that cannot be read fails its chunk's computation with its
    DngError or OSError (read_metadata lists such files in its error column).
    """
    with _extra():
        import dask.array as da

    require_many(sources)
    paths = [_name(source) for source in sources]
    if not paths:
        raise ValueError("read_raw needs at least one file")
    if isinstance(files_per_chunk, bool) or not isinstance(files_per_chunk, int) \
            or files_per_chunk < 1:
        raise ValueError(f"files_per_chunk must be an int of at least 1, not {files_per_chunk!r}")
    if shape is None:
        try:
            stack_shape: Shape = _headers(paths[0]).shape
        except FILE_FAILURES as error:
            error.add_note(f"while reading {paths[0]!r}")
            raise
    else:
        stack_shape = tuple(int(n) for n in shape)
        if len(stack_shape) not in (2, 3):
            raise ValueError(f"shape must be (H, W) or (H, W, S), not {shape!r}")
        groups = group_by_shape(paths)
        if stack_shape not in groups:
            raise ShapeError(f"no file has shape {stack_shape}: " + _grouped_message(groups))
        paths = groups[stack_shape]
    n = len(paths)
    counts = tuple(min(files_per_chunk, n - k) for k in range(0, n, files_per_chunk))
    # The sources go into the one function of the layer, not into a layer of
    # their own: one layer however many files.
    block = functools.partial(_block, tuple(paths), stack_shape, files_per_chunk)
    stack: da.Array = da.map_blocks(
        block,
        chunks=(counts, *((extent,) for extent in stack_shape)),
        dtype=np.uint16, meta=np.empty((0,) * (1 + len(stack_shape)), np.uint16),
        name="dng-read-raw-" + _token(paths, stack_shape, files_per_chunk))
    return stack


def _token(*parts: Any) -> str:
    from dask.base import tokenize

    return str(tokenize(*parts))


def check_shapes(sources: Iterable[PathSource]) -> Shape:
    """The one raw shape of all files; ShapeError listing the groups when
    they have more than one. Reads every file once (see group_by_shape)."""
    groups = group_by_shape(sources)
    if len(groups) != 1:
        raise ShapeError(_grouped_message(groups))
    (shape,) = groups
    return shape


def _metadata_row(path: str, pixels: bool = False) -> dict[str, Any]:
    """One row of read_metadata (a task per file); with `pixels`, the file
    is decoded as well, so that damaged pixels fail the row."""
    try:
        d = _headers(path).metadata
        if pixels:
            _read(path, raw_only=True)
    except FILE_FAILURES as error:
        # The source column names the file: the text without it.
        return {"source": path, "error": f"{type(error).__name__}: {unnamed_text(error)}"}
    row: dict[str, Any] = {"source": path, **metadata_values(d)}
    row["error"] = None
    return row


def metadata_values(d: Any) -> dict[str, Any]:
    """The scalar keys of a file's metadata as the columns of read_metadata
    (without ``source`` and ``error``): the dictionaries flattened, lists,
    matrices and bytes left out."""
    row: dict[str, Any] = {}
    for key, value in d.items():
        if key in FLATTENED:
            for part, item in (value or {}).items():
                row[f"{key}_{part}"] = item
        elif key not in METADATA_LEFT_OUT:
            row[key] = value
    return row


def read_metadata(sources: Iterable[PathSource], *, pixels: bool = False) -> pandas.DataFrame:
    """One row per file, in input order: ``source``, the scalar keys of
    ``dng.load`` (ints, floats, strings, booleans; ``noise_profile`` and
    ``gps`` flattened to ``noise_profile_present``, ..., ``gps_latitude``,
    ``gps_longitude``, ``gps_altitude``, ``gps_timestamp``), then ``error``:
    missing for a file that was read, else "ClassName: message" of its
    DngError or OSError, with the other columns missing. Columns use
    pandas' nullable types (Int64, Float64, boolean, string), so a missing
    value is <NA> and a column keeps its type. The columns are
    METADATA_COLUMNS; lists, matrices and bytes are left out.

    Dask tasks of 64 files each on the current scheduler read the files'
    directories and the values they point to, never a pixel: a file whose
    pixels are damaged has its row. ``pixels=True`` decodes every file as
    well (the pixels are dropped again), so that a file whose pixels are
    damaged has its error instead: the files without one are those that
    ``read_raw`` stacks without failing.
    """
    with _extra():
        import pandas
        from dask.base import compute
        from dask.delayed import delayed

    require_many(sources)
    paths = [_name(source) for source in sources]
    if not isinstance(pixels, bool):
        raise TypeError(f"pixels must be a bool, not {type(pixels).__name__}")
    row = functools.partial(_metadata_row, pixels=pixels)
    tasks = [delayed(_each, pure=True)(row, batch) for batch in _batches(paths)]
    rows = [row for batch in compute(*tasks) for row in batch]
    frame = pandas.DataFrame.from_records(rows, columns=list(METADATA_COLUMNS))
    return frame.astype(METADATA_COLUMNS)
