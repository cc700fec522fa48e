"""Many files, read ahead by a pool of threads and handed out in input order.

The core releases the interpreter lock while it reads a file, so threads of
one process decode files side by side. Each file is read with ``threads=1``:
the pool supplies the parallelism, and a pool of pools would only compete for
the same cores.

Memory stays bounded whatever the length of the input: at most ``workers + 1``
files are queued or being read ahead, and one more is the result the caller
holds, so about ``workers + 2`` decoded images exist at once (more only when
the caller keeps results). The input is consumed lazily, a few items ahead of
the caller, so it may be a generator or never end.
"""

from __future__ import annotations

import os
import time
from collections import deque
from collections.abc import Iterable, Iterator, Sized
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, overload

import numpy as np
from numpy.typing import NDArray

from . import _load
from ._core import DngError
from ._source import Source, is_path, size_of
from ._result import LoadResult

if TYPE_CHECKING:
    from tqdm import tqdm

#: What to do with a file that could not be read.
Errors = Literal["raise", "skip", "return"]

#: The failures of one file: the others are still read. Anything else (a
#: TypeError for a source of a wrong type, MemoryError, KeyboardInterrupt)
#: ends the whole run.
FILE_FAILURES = (DngError, OSError)

PROGRESS_EXTRA = "progress=True needs tqdm: pip install 'dng[progress]'"
WORKERS_TYPE = "workers must be None or an int, not {}"
WORKERS_VALUE = "workers must be None or at least 1, not {!r}"
ERRORS_VALUE = "errors must be 'raise', 'skip' or 'return', not {!r}"
ONE_PATH = ("sources must be an iterable of sources, not a single {}: pass [path], or "
            "the files of a folder, sorted(glob.glob('folder/*.dng'))")


def require_many(sources: object) -> None:
    """A str or bytes is one path, not the files named by its characters."""
    if is_path(sources):
        raise TypeError(ONE_PATH.format(type(sources).__name__))


@dataclass(frozen=True)
class LoadFailure:
    """Yielded by ``load_many(..., errors="return")`` in place of the result
    of a file that could not be read: the source as given and the exception
    (a ``DngError`` or an ``OSError``) its load raised."""

    source: Source
    error: DngError | OSError

    def __str__(self) -> str:
        return f"{self.source!r}: {type(self.error).__name__}: {self.error}"


def _usable_cores() -> int:
    """The cores this process may run on: its CPU affinity (a container's
    or taskset's limit), not the machine's count."""
    count = getattr(os, "process_cpu_count", None)  # Python 3.13
    if count is not None:
        return int(count() or 1)
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def _read(source: Source, raw_only: bool, sized: bool) -> tuple[Any, int | None]:
    """One file on a pool thread: its result, and its size in bytes when the
    progress bar wants it."""
    size = size_of(source) if sized else None
    result = _load.load_raw(source, threads=1) if raw_only else _load.load(source, threads=1)
    return result, size


class _Progress:
    """The tqdm bar: files per second from tqdm, MB/s and failures after it."""

    def __init__(self, bar: tqdm[Any]) -> None:
        self.bar = bar
        self.start = time.monotonic()
        self.bytes = 0
        self.failed = 0

    def done(self, size: int | None, failed: bool) -> None:
        self.bytes += size or 0
        self.failed += failed
        elapsed = max(time.monotonic() - self.start, 1e-9)
        text = f"{self.bytes / 1e6 / elapsed:.1f} MB/s"
        if self.failed:
            text += f", {self.failed} failed"
        self.bar.set_postfix_str(text, refresh=False)
        self.bar.update(1)


def _new_bar(sources: Iterable[Source], desc: str = "dng") -> _Progress:
    from tqdm import tqdm

    if TYPE_CHECKING:
        Base = tqdm[Any]
    else:
        Base = tqdm  # not subscriptable at run time

    class Bar(Base):
        # No monitor thread: tqdm keeps it for the rest of the process, and
        # load_many leaves no thread behind.
        monitor_interval = 0

    total = len(sources) if isinstance(sources, Sized) else None
    return _Progress(Bar(total=total, unit="file", desc=desc, dynamic_ncols=True))


def _ordered(sources: Iterable[Source], workers: int, raw_only: bool, errors: Errors,
             progress: bool) -> Iterator[Any]:
    """The results in input order; see load_many."""
    items = iter(sources)
    pending: deque[tuple[Source, Future[tuple[Any, int | None]]]] = deque()
    bar = _new_bar(sources) if progress else None
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="dng-load")
    # An exception raised by the input itself: raised once the files before
    # it are handed out, where it happened.
    input_error: Exception | None = None
    exhausted = False

    def submit_next() -> None:
        nonlocal input_error, exhausted
        if exhausted:
            return
        try:
            source = next(items)
        except StopIteration:
            exhausted = True
            return
        except Exception as error:
            input_error, exhausted = error, True
            return
        pending.append((source, pool.submit(_read, source, raw_only, progress)))

    try:
        for _ in range(workers + 1):
            submit_next()
        while pending:
            source, future = pending.popleft()
            # Keep the pool busy while this one finishes.
            submit_next()
            try:
                result, size = future.result()
            except FILE_FAILURES as error:
                if bar is not None:
                    bar.done(size_of(source), failed=True)
                if errors == "raise":
                    error.add_note(f"while reading {source!r}")
                    raise
                if errors == "return":
                    yield LoadFailure(source, error)
                continue
            del future
            if bar is not None:
                bar.done(size, failed=False)
            yield result
            del result
        if input_error is not None:
            raise input_error
    finally:
        # Early exit (break, close, garbage collection, an exception): what
        # is queued never starts, what runs finishes (a load cannot be
        # stopped half way), and no pool thread outlives the generator.
        for _, queued in pending:
            queued.cancel()
        pending.clear()
        pool.shutdown(wait=True, cancel_futures=True)
        if bar is not None:
            bar.bar.close()


@overload
def load_many(sources: Iterable[Source], *, workers: int | None = ...,
              raw_only: Literal[False] = ..., errors: Literal["raise", "skip"] = ...,
              progress: bool = ...) -> Iterator[LoadResult]: ...
@overload
def load_many(sources: Iterable[Source], *, workers: int | None = ...,
              raw_only: Literal[True], errors: Literal["raise", "skip"] = ...,
              progress: bool = ...) -> Iterator[NDArray[np.uint16]]: ...
@overload
def load_many(sources: Iterable[Source], *, workers: int | None = ...,
              raw_only: Literal[False] = ..., errors: Literal["return"],
              progress: bool = ...) -> Iterator[LoadResult | LoadFailure]: ...
@overload
def load_many(sources: Iterable[Source], *, workers: int | None = ...,
              raw_only: Literal[True], errors: Literal["return"],
              progress: bool = ...) -> Iterator[NDArray[np.uint16] | LoadFailure]: ...
@overload
def load_many(sources: Iterable[Source], *, workers: int | None = ..., raw_only: bool = ...,
              errors: Errors = ..., progress: bool = ...) -> Iterator[Any]: ...


def load_many(sources: Iterable[Source], *, workers: int | None = None, raw_only: bool = False,
              errors: Errors = "raise", progress: bool = False) -> Iterator[Any]:
    """Read many DNG files with a pool of threads; the results come in input
    order, as ``load`` (or ``load_raw`` with ``raw_only=True``) returns them.

    sources: paths, binary file objects or buffers, as ``load`` takes them;
    any iterable, consumed lazily a few items ahead (a generator, an endless
    stream). workers: threads reading at once (default: the cores this
    process may run on, ``os.process_cpu_count()``);
    at most about ``workers + 2`` decoded images exist at a time.

    A file fails when its load raises ``DngError`` or ``OSError``; then
    errors="raise" raises that exception at the file's place (the results
    before it are yielded first; a note on the exception names the source),
    errors="skip" leaves the file out, and errors="return" yields a
    ``LoadFailure(source, error)`` in its place. Other exceptions (TypeError
    for a source of a wrong type, MemoryError, KeyboardInterrupt) always end
    the run, as does an exception from iterating `sources` (raised once the
    files before it are out).

    progress=True shows a tqdm bar on stderr with files/s and MB/s (sizes of
    paths, regular files, BytesIO and buffers; other sources count as files
    only); it needs the extra ``dng[progress]``.

    Leaving the loop early (break, ``close()``, dropping the iterator)
    cancels the queued files, waits for the few being read, and leaves no
    thread behind. Nothing starts before the first item is asked for. (An
    exception caught outside the loop keeps the iterator alive through its
    traceback until the garbage collector runs; ``contextlib.closing``
    around the call ends it at once.)
    """
    require_many(sources)
    if errors not in ("raise", "skip", "return"):
        raise ValueError(ERRORS_VALUE.format(errors))
    if workers is None:
        workers = _usable_cores()
    if isinstance(workers, bool) or not isinstance(workers, int):
        raise TypeError(WORKERS_TYPE.format(type(workers).__name__))
    if workers < 1:
        raise ValueError(WORKERS_VALUE.format(workers))
    if progress:
        try:
            import tqdm  # noqa: F401
        except ImportError as error:
            raise ImportError(PROGRESS_EXTRA) from error
    return _ordered(sources, workers, raw_only, errors, progress)
