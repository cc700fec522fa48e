"""build: the run, on a pool of threads or on a Dask cluster."""

from __future__ import annotations

import os
import time
from collections import deque
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from concurrent.futures import FIRST_COMPLETED, Future, ThreadPoolExecutor, wait
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ..batch import _new_bar, _Progress, _usable_cores
from ._entry import Options, Read, UsageError, read, stat
from ._sources import expand
from ._store import WRITE_CONFIG, Store, zarr_module

# Failures the summary lists by name; the table has them all.
LISTED = 20

# Files a Dask task reads: enough to hide a task's scheduling, few enough to
# spread a small run over every worker.
FILES_PER_TASK = 8


@dataclass(frozen=True)
class Summary:
    """What a run did: files in the sources, entries written by this run,
    entries found complete, files that failed (their sources and errors),
    and the entries of each array."""

    out: str
    files: int
    written: int
    skipped: int
    failed: int
    seconds: float
    arrays: dict[str, int] = field(default_factory=dict)
    failures: tuple[tuple[str, str], ...] = ()

    def __str__(self) -> str:
        lines = [f"{self.files} files into {self.out} in {self.seconds:.1f} s: "
                 f"{self.written} written, {self.skipped} already there, {self.failed} failed"]
        for name, count in self.arrays.items():
            lines.append(f"  {name}: {count} entr{'y' if count == 1 else 'ies'}")
        if self.failed:
            lines.append(f"{self.failed} file{'s' if self.failed != 1 else ''} failed:")
            lines.extend(f"  {source}: {text}" for source, text in self.failures[:LISTED])
            if self.failed > LISTED:
                lines.append(f"  ... and {self.failed - LISTED} more (index.parquet lists them)")
        return "\n".join(lines)


class Positions:
    """Where entries go: in input order, each to the lowest position of its
    array that no complete entry holds. A run that was killed and rerun
    thus places every entry where one uninterrupted run places it."""

    def __init__(self, done: Iterable[dict[str, Any]]) -> None:
        self.taken: dict[str, set[int]] = {}
        for record in done:
            if record.get("array") is not None:
                self.taken.setdefault(record["array"], set()).add(record["position"])
        self.next: dict[str, int] = {}

    def assign(self, name: str) -> int:
        taken = self.taken.setdefault(name, set())
        position = self.next.get(name, 0)
        while position in taken:
            position += 1
        taken.add(position)
        self.next[name] = position + 1
        return position

    def highest(self) -> int:
        return max((max(p) for p in self.taken.values() if p), default=-1)


def _complete(record: dict[str, Any] | None, source: str) -> bool:
    """A record a rerun keeps: the same file (size and modification time),
    stored or failed for a reason of its own (not an OSError, which may pass)."""
    if record is None or record.get("retry"):
        return False
    try:
        return stat(source) == (record.get("size"), record.get("mtime_ns"))
    except OSError:
        return False


def _failure_text(record: dict[str, Any]) -> str:
    return f"{record['error_type']}: {record['error_message']}"


def _write(array: Any, position: int, entry: Read, journal: Any) -> None:
    array[position] = entry.image
    journal.append(entry.record)  # after the chunk: the line says it is there


def _run_local(pending: list[str], options: Options, store: Store, positions: Positions,
               capacity: int, workers: int, bar: _Progress | None,
               records: dict[str, dict[str, Any]]) -> None:
    """Reads on a pool of `workers` threads, taken in input order; each
    entry's compression and write on a second pool as large, so that
    writing overlaps reading. At most 2 x workers files are read ahead and
    2 x workers entries wait for or are in their write: enough that neither
    pool waits for the other, and about 4 x workers + 1 entries in memory."""
    items = iter(pending)
    reads: deque[Future[Read]] = deque()
    writes: set[Future[None]] = set()
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="dng-dataset") as pool, \
            ThreadPoolExecutor(max_workers=workers, thread_name_prefix="dng-write") as writer:
        def submit_next() -> None:
            source = next(items, None)
            if source is not None:
                reads.append(pool.submit(read, source, options))

        try:
            for _ in range(2 * workers):
                submit_next()
            while reads:
                entry: Read = reads.popleft().result()
                submit_next()
                record = entry.record
                records[record["source"]] = record
                if entry.image is None:
                    store.journal.append(record)
                else:
                    record["position"] = positions.assign(record["array"])
                    array = store.array(record["array"], entry.image.shape, entry.image.dtype,
                                        capacity)
                    writes.add(writer.submit(_write, array, record["position"], entry,
                                           store.journal))
                    while len(writes) > 2 * workers:
                        finished, writes = wait(writes, return_when=FIRST_COMPLETED)
                        for written in finished:
                            written.result()  # a failed write (a full disk) ends the run
                if bar is not None:
                    bar.done(record.get("size"), failed=entry.image is None)
                del entry
            for written in writes:
                written.result()
        finally:
            for queued in reads:
                queued.cancel()


def _keys(sources: list[str], options: Options) -> list[dict[str, Any]]:
    """A Dask task: the record of each file, read whole (its array, shape
    and dtype, or its failure), the image dropped."""
    out = []
    for source in sources:
        entry = read(source, options)
        if entry.image is not None:
            entry.record["shape"] = list(entry.image.shape)
            entry.record["dtype"] = entry.image.dtype.str
        out.append(entry.record)
    return out


def _write_batch(out: str, work: list[tuple[str, str, int]], options: Options) -> list[dict[str, Any]]:
    """A Dask task: each file read again and written at its place."""
    zarr = zarr_module()
    arrays: dict[str, Any] = {}
    done = []
    for source, name, position in work:
        entry = read(source, options)
        record = entry.record
        if entry.image is not None and record["array"] == name:
            if name not in arrays:
                arrays[name] = zarr.open_array(os.path.join(out, name), mode="r+",
                                               config=WRITE_CONFIG)
            arrays[name][position] = entry.image
            record["position"] = position
        elif entry.image is not None:  # the file changed between the two reads
            record.update(array=None, error_type="EntryError",
                          error_message="the file changed while the dataset was built")
        done.append(record)
    return done


def _run_dask(client: Any, pending: list[str], options: Options, store: Store,
              positions: Positions, capacity: int, bar: _Progress | None,
              records: dict[str, dict[str, Any]]) -> None:
    """Two passes of tasks of a few files: the first finds each file's array
    (reading the file), the second writes the entries where the positions,
    given in input order, say. Every file is read twice, and no pixels
    travel between the workers and the client."""
    from distributed import as_completed

    batches = [pending[k:k + FILES_PER_TASK] for k in range(0, len(pending), FILES_PER_TASK)]
    found = client.gather(client.map(_keys, batches, options=options, pure=False))
    work: list[list[tuple[str, str, int]]] = []
    for batch in found:
        todo = []
        for record in batch:
            if record["array"] is None:
                records[record["source"]] = record
                store.journal.append(record)
                if bar is not None:
                    bar.done(record.get("size"), failed=True)
                continue
            position = positions.assign(record["array"])
            store.array(record["array"], tuple(record.pop("shape")),
                        np.dtype(record.pop("dtype")), capacity)
            todo.append((record["source"], record["array"], position))
        if todo:
            work.append(todo)
    futures = client.map(_write_batch, [store.out] * len(work), work, options=options,
                         pure=False)
    for future in as_completed(futures):
        for record in future.result():
            records[record["source"]] = record
            store.journal.append(record)  # the task returned: its chunks are written
            if bar is not None:
                bar.done(record.get("size"), failed=record["array"] is None)


@contextmanager
def _blosc_threads() -> Iterator[None]:
    """Blosc compresses on its own threads only when called from the main
    thread, and Zarr calls it from others: for the run, every call takes
    Blosc's threaded path (one call at a time, each on all of Blosc's
    threads), which compresses a 12 MP entry in a third of the time."""
    try:
        from numcodecs import blosc
    except ImportError:
        yield
        return
    before = blosc.use_threads
    blosc.use_threads = True
    try:
        yield
    finally:
        blosc.use_threads = before


def _client(dask_local: int | None, scheduler: str | None) -> tuple[Any, Any]:
    from distributed import Client, LocalCluster

    if scheduler is not None:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=dask_local, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def build(sources: Iterable[str | os.PathLike[str]] | str | os.PathLike[str],
          out: str | os.PathLike[str], *, stage: Any = 1, demosaic: str = "bilinear",
          space: str = "srgb", look: bool = False, transfer: bool = False,
          bits: int | None = None, pack: bool = False, crop: tuple[int, int] | None = None,
          workers: int | None = None, dask_local: int | None = None,
          scheduler: str | None = None, overwrite: bool = False,
          progress: bool | None = None) -> Summary:
    """Build (or complete) the dataset OUT from the DNG files of `sources`;
    see the module's documentation. Returns the run's Summary. Raises
    UsageError for arguments no run can use; a file that fails is recorded,
    never raised."""
    started = time.monotonic()
    options = Options(stage=stage, demosaic=demosaic, space=space, look=look,
                      transfer=transfer, bits=bits, pack=pack, crop=crop)
    if workers is None:
        workers = _usable_cores()
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise UsageError(f"workers must be an int of at least 1, not {workers!r}")
    if dask_local is not None and scheduler is not None:
        raise UsageError("dask_local and scheduler are two ways to one cluster: pass one")
    if dask_local is not None and (isinstance(dask_local, bool) or not isinstance(dask_local, int)
                                   or dask_local < 1):
        raise UsageError(f"dask_local must be an int of at least 1, not {dask_local!r}")
    files = expand(sources)
    out = os.path.abspath(os.fspath(out))
    if progress is None:
        try:
            import tqdm  # noqa: F401
            progress = True
        except ImportError:
            progress = False
    store = Store(out, options, overwrite)
    try:
        records: dict[str, dict[str, Any]] = {}
        for source in files:
            if _complete(store.done.get(source), source):
                records[source] = store.done[source]
        skipped = len(records)
        positions = Positions(records.values())
        pending = [source for source in files if source not in records]
        capacity = max(len(files), positions.highest() + 1)
        bar = _new_bar(pending, "dng-dataset") if progress and pending else None
        try:
            if pending and (dask_local is not None or scheduler is not None):
                client, cluster = _client(dask_local, scheduler)
                try:
                    _run_dask(client, pending, options, store, positions, capacity, bar, records)
                finally:
                    client.close()
                    if cluster is not None:
                        cluster.close()
            elif pending:
                with _blosc_threads():
                    _run_local(pending, options, store, positions, capacity, workers, bar,
                               records)
        finally:
            if bar is not None:
                bar.bar.close()
        ordered = [records[source] for source in files]
        store.finish(ordered, options)
    finally:
        store.close()
    failed = [(r["source"], _failure_text(r)) for r in ordered if r["array"] is None]
    arrays: dict[str, int] = {}
    for record in ordered:
        if record["array"] is not None:
            arrays[record["array"]] = arrays.get(record["array"], 0) + 1
    written = sum(records[source]["array"] is not None for source in pending)
    return Summary(out=out, files=len(files), written=written, skipped=skipped,
                   failed=len(failed), seconds=time.monotonic() - started, arrays=arrays,
                   failures=tuple(failed))


__all__ = ["Summary", "UsageError", "build"]
