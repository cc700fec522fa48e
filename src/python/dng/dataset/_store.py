"""The store on disk: a Zarr group of arrays, one per shape and dtype, one
entry per chunk along N; ``index.parquet`` beside them; and the journal that
makes a run resumable.

Write order. An entry's chunk is written first, then its line is appended
to the journal (``.dng-dataset/journal.jsonl``, one JSON object per line);
a line names a chunk that is already written. A run killed at any moment
leaves at worst a chunk without its line (written again by the rerun) or a
torn last line (ignored). The arrays get their final length and their
``sources`` attribute, and the table is written, only at the end of a run,
each replaced whole; a rerun that finds every entry complete only does that.
(The kernel holds what was written when a process dies; surviving a power
cut as well would need an fsync per chunk.)
"""

from __future__ import annotations

import json
import os
import shutil
import threading
from collections.abc import Iterator
from contextlib import contextmanager
import warnings
from typing import TYPE_CHECKING, Any

from ..dask import METADATA_COLUMNS
from ._entry import Options, UsageError

if TYPE_CHECKING:
    import pandas
    import zarr

STATE = ".dng-dataset"
JOURNAL = "journal.jsonl"
INDEX = "index.parquet"
#: The group attribute that marks a store as ours, with the options it holds.
ATTRIBUTE = "dng_dataset"
FORMAT = 1

#: How the arrays are written: every chunk, without Zarr first comparing
#: it with the fill value to leave it out (a fifth of a 12 MP entry's write).
WRITE_CONFIG = {"write_empty_chunks": True}

ZARR_EXTRA = "dng.dataset needs Zarr, pandas and pyarrow: pip install 'dng[dataset]'"

# The columns of the table before the metadata's.
TABLE_COLUMNS: dict[str, str] = {
    "source": "string",
    "size": "Int64",
    "mtime": "datetime64[ns, UTC]",
    "array": "string",
    "position": "Int64",
    "error_type": "string",
    "error_message": "string",
}


def compressor() -> Any:
    """Blosc's LZ4 on bit-shuffled samples: the fastest of those measured on
    the shared camera files, 2 % of the raw size from the smallest of the
    fast ones (docs/dataset.md)."""
    from zarr.codecs import BloscCodec

    return BloscCodec(cname="lz4", clevel=5, shuffle="bitshuffle")


@contextmanager
def quiet() -> Iterator[None]:
    """Zarr warns, listing a group, of what is no node of it: the table and
    the journal, which belong there."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*not recognized as a component")
        yield


def zarr_module() -> Any:
    try:
        import zarr
    except ImportError as error:
        raise ImportError(f"{ZARR_EXTRA} ({error})") from error
    return zarr


class Journal:
    """Lines appended by any thread; each is one write() of a whole line."""

    def __init__(self, folder: str) -> None:
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, JOURNAL)
        self.lock = threading.Lock()
        self.fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        # A torn line left by a killed run is ended, so that the next line
        # stays whole.
        size = os.fstat(self.fd).st_size
        if size:
            with open(self.path, "rb") as file:
                file.seek(size - 1)
                if file.read(1) != b"\n":
                    os.write(self.fd, b"\n")

    def append(self, record: dict[str, Any]) -> None:
        line = (json.dumps(record, default=str) + "\n").encode()
        with self.lock:
            os.write(self.fd, line)

    def close(self) -> None:
        os.close(self.fd)

    @staticmethod
    def read(folder: str) -> dict[str, dict[str, Any]]:
        """The last whole record of each source."""
        records: dict[str, dict[str, Any]] = {}
        try:
            with open(os.path.join(folder, JOURNAL), "rb") as file:
                for line in file:
                    try:
                        record = json.loads(line)
                    except ValueError:
                        continue  # the torn line of a killed run
                    if isinstance(record, dict) and "source" in record:
                        records[record["source"]] = record
        except FileNotFoundError:
            pass
        return records


class Store:
    """An open store: the group, the journal, the arrays by name."""

    def __init__(self, out: str, options: Options, overwrite: bool) -> None:
        zarr = zarr_module()
        self.out = out
        self.state = os.path.join(out, STATE)
        wanted = {"format": FORMAT, "options": options.as_json()}
        existing = _our_attributes(out)
        if overwrite and os.path.exists(out):
            if existing is None and not (os.path.isdir(out) and not os.listdir(out)):
                raise UsageError(f"{out} is not a store made by dng-dataset: not overwritten")
            shutil.rmtree(out)
            existing = None
        elif existing is None and os.path.exists(out) and not (
                os.path.isdir(out) and not os.listdir(out)):
            raise UsageError(f"{out} exists and is not a store made by dng-dataset")
        if existing is not None and existing != wanted:
            raise UsageError(f"{out} was built with other options ({existing.get('options')}); "
                             "ask for the same, or pass --overwrite to start afresh")
        self.group = zarr.open_group(out, mode="a")
        if existing is None:
            self.group.attrs[ATTRIBUTE] = wanted
        self.done = Journal.read(self.state)
        self.journal = Journal(self.state)
        self.arrays: dict[str, Any] = {}
        self.lock = threading.Lock()

    def array(self, name: str, shape: tuple[int, ...], dtype: Any, capacity: int) -> Any:
        """The array `name`, created or grown to hold `capacity` entries
        (cut to its count at the end of the run)."""
        with self.lock:
            if name in self.arrays:
                return self.arrays[name]
            with quiet():
                present = name in self.group
            if present:
                array = zarr_module().open_array(os.path.join(self.out, name), mode="r+",
                                                 config=WRITE_CONFIG)
                if array.shape[0] < capacity:
                    array.resize((capacity, *shape))
            else:
                array = self.group.create_array(
                    name, shape=(capacity, *shape), chunks=(1, *shape), dtype=dtype,
                    compressors=[compressor()], fill_value=0, config=WRITE_CONFIG)
            self.arrays[name] = array
            return array

    def finish(self, records: list[dict[str, Any]], options: Options) -> None:
        """The arrays cut to their entries with their sources listed, then the
        table: what a reader sees, written after every entry is."""
        sources: dict[str, list[str | None]] = {}
        extra: dict[str, dict[str, list[Any]]] = {}
        for record in records:
            name = record.get("array")
            if name is None:
                continue
            listed = sources.setdefault(name, [])
            position = record["position"]
            listed.extend([None] * (position + 1 - len(listed)))
            listed[position] = record["source"]
            if options.pack:
                planes = extra.setdefault(name, {}).setdefault("planes", [])
                planes.extend([None] * (position + 1 - len(planes)))
                planes[position] = record.get("planes")
        with quiet():
            stored = list(self.group.array_keys())
            for name in stored:
                if name not in sources:
                    del self.group[name]  # every entry it held is gone
        for name, listed in sources.items():
            with quiet():
                array = self.group[name]
            if array.shape[0] != len(listed):
                array.resize((len(listed), *array.shape[1:]))
            attributes: dict[str, Any] = {"sources": listed, **extra.get(name, {})}
            if options.crop is not None:
                attributes["crop"] = list(options.crop)
            array.attrs.update(attributes)
        table = build_table(records, options)
        temporary = os.path.join(self.state, INDEX + ".tmp")
        table.to_parquet(temporary, index=False)
        os.replace(temporary, os.path.join(self.out, INDEX))

    def close(self) -> None:
        self.journal.close()


def _our_attributes(out: str) -> dict[str, Any] | None:
    path = os.path.join(out, "zarr.json")
    try:
        with open(path, "rb") as file:
            value = json.load(file).get("attributes", {}).get(ATTRIBUTE)
    except (OSError, ValueError, AttributeError):
        return None
    return value if isinstance(value, dict) else None


def table_columns(options: Options) -> dict[str, str]:
    columns = dict(TABLE_COLUMNS)
    if options.pack:
        columns["planes"] = "string"
    if options.crop is not None:
        columns["crop_top"] = "Int64"
        columns["crop_left"] = "Int64"
    columns.update({key: kind for key, kind in METADATA_COLUMNS.items()
                    if key not in ("source", "error")})
    return columns


def build_table(records: list[dict[str, Any]], options: Options) -> pandas.DataFrame:
    """One row per source in input order."""
    import pandas

    columns = table_columns(options)
    rows = []
    for record in records:
        row = {key: record.get(key) for key in TABLE_COLUMNS if key != "mtime"}
        row["mtime"] = record.get("mtime_ns")
        for key in ("planes", "crop_top", "crop_left"):
            if key in columns:
                row[key] = record.get(key)
        for key, value in (record.get("meta") or {}).items():
            if key in columns and key not in row:
                row[key] = value
        rows.append(row)
    frame = pandas.DataFrame.from_records(rows, columns=list(columns))
    mtime = pandas.to_datetime(frame["mtime"].astype("Int64"), unit="ns", utc=True)
    frame = frame.drop(columns="mtime").astype(
        {key: kind for key, kind in columns.items() if key != "mtime"})
    frame.insert(list(columns).index("mtime"), "mtime", mtime)
    return frame
