"""The sources every reader of the package accepts, sorted once: each call
(``load``, ``load_raw``, ``read_metadata``, ``develop``, ``DngFile``,
``load_many``) opens its source here into the core's one opened file."""

from __future__ import annotations

import bz2
import gzip
import io
import lzma
import mmap
import operator
import os
import stat
import tarfile
import zipfile
from types import TracebackType
from typing import IO, Any, Union

from . import _core
from ._core import DngError

#: A path (str, bytes or os.PathLike), a binary file object (anything with
#: ``read`` and ``seek``), or a buffer (memoryview, mmap, ...).
Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes],
               memoryview, mmap.mmap]

# The messages of the exceptions raised here.
EMBEDDED_NULL = "embedded null byte"  # Python's own words (open() says the same)
CONTENTS_AS_PATH = ("source is {} {}: a file's contents, not a path; pass them as "
                    "io.BytesIO(data) or memoryview(data)")
WRONG_SOURCE = ("source must be a path (str, bytes or os.PathLike), a binary file object "
                "or a buffer, not {}")
TEXT_MODE = "the file object must be opened in binary mode"
THREADS_TYPE = "threads must be None or an int, not {}"

# The byte order marks and magic numbers of TIFF and BigTIFF: a path never
# starts with them (they hold a NUL byte).
_TIFF_HEADERS = (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+")


def _longest_path() -> int:
    """PATH_MAX: the bytes of the longest path the system takes, its
    terminating NUL included."""
    try:
        limit = os.pathconf("/", "PC_PATH_MAX")
    except (AttributeError, ValueError, OSError):
        limit = -1
    return limit if limit > 0 else 4096


_PATH_MAX = _longest_path()

# Buffered file objects whose descriptor is the file they read, so that the
# core may read the descriptor itself. Subclasses are left out: they may read
# something else than their descriptor's bytes (an archive member, a stream).
_BUFFERED = (io.BufferedReader, io.BufferedRandom, io.BufferedWriter)

# Streams that decompress as they go: a seek backwards decodes from the start
# again, so their bytes are read once, whole.
_DECOMPRESSING = (gzip.GzipFile, bz2.BZ2File, lzma.LZMAFile, zipfile.ZipExtFile,
                  tarfile.ExFileObject)


def is_path(source: Any) -> bool:
    """str, bytes and bytearray are paths, as in _dng; so is os.PathLike."""
    return isinstance(source, (str, bytes, bytearray, os.PathLike))


def is_file_object(source: Any) -> bool:
    """Anything that reads and seeks; an mmap does too, but is read as the
    buffer it is: the whole mapping, without a copy."""
    return hasattr(source, "read") and hasattr(source, "seek") and not isinstance(source, mmap.mmap)


def path_bytes(source: str | bytes | bytearray | os.PathLike[Any]) -> bytes:
    """The path as the file system takes it; refuses bytes that are a file's
    contents rather than its name, and NUL bytes (the file system would end
    the path there and open another file)."""
    if isinstance(source, (bytes, bytearray)):
        if len(source) >= _PATH_MAX:
            raise TypeError(CONTENTS_AS_PATH.format(
                type(source).__name__, f"of {len(source)} bytes, longer than any path"))
        if bytes(source[:4]) in _TIFF_HEADERS:
            raise TypeError(CONTENTS_AS_PATH.format(type(source).__name__,
                                                   "that start with a TIFF header"))
    path = os.fsencode(bytes(source) if isinstance(source, bytearray) else source)
    if b"\x00" in path:
        raise ValueError(EMBEDDED_NULL)
    return path


def source_name(source: Any) -> str | bytes | None:
    """The path to name in a DngError, as given (a bytearray as bytes), or
    None for a file object or buffer."""
    if is_path(source):
        return bytes(source) if isinstance(source, bytearray) else os.fspath(source)
    return None


def name_file(error: DngError, name: str | bytes | None) -> None:
    """Names the file in a DngError raised for a path: ``filename``, as
    OSError has it, and the text, "photo.dng: <message>", so that a log line
    says which file of a batch failed. An error named once stays as it is."""
    if name is None or error.filename is not None:
        return
    error.filename = name
    if error.args:
        error.args = (f"{os.fsdecode(name)}: {error.args[0]}", *error.args[1:])


def unnamed_text(error: BaseException) -> str:
    """The text of an error without the file's name that ``name_file``
    put before it: for a table or a line that names the file already."""
    text = str(error)
    name = getattr(error, "filename", None)
    if isinstance(error, DngError) and name is not None:
        return text.removeprefix(f"{os.fsdecode(name)}: ")
    return text


def check_threads(threads: Any) -> int | None:
    """None or an integer (an int or anything with __index__, such as a NumPy
    integer); bool is an int to Python, but True is no thread count. A count
    below 1 is the core's ValueError."""
    if threads is None:
        return None
    if not isinstance(threads, bool):
        try:
            return operator.index(threads)
        except TypeError:
            pass
    raise TypeError(THREADS_TYPE.format(type(threads).__name__))


def plain_file_descriptor(file: Any) -> int | None:
    """The descriptor of a file object that reads a regular file straight
    from its descriptor: an io.FileIO, or a buffered reader, writer or
    random-access file over one, open for reading. None for anything else
    (a compressed stream, an archive member, a socket, a pipe, a remote
    file), whose bytes only its read() gives."""
    if type(file) is io.FileIO:
        raw = file
    elif type(file) in _BUFFERED and type(file.raw) is io.FileIO:
        raw = file.raw
    else:
        return None
    try:
        if raw.closed or not raw.readable():
            return None
        fd = raw.fileno()
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None
    except (OSError, ValueError):
        return None


def reads_on_demand(file: Any) -> bool:
    """Whether the parse may read a file object by ranges: it seeks
    (seekable() says so) and does not decompress as it goes."""
    if isinstance(file, _DECOMPRESSING):
        return False
    try:
        return bool(file.seekable()) and isinstance(file.tell(), int)
    except (AttributeError, OSError, ValueError):
        return False


def read_whole(file: Any) -> bytes | bytearray | memoryview:
    """The bytes of a file object from where it stands: a compressed stream,
    a member of an archive, a socket, a pipe. Read into memory, never into a
    temporary file; the object need not tell where it is."""
    data = file.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(TEXT_MODE)
    return data


def _memory_view(source: Any) -> memoryview:
    try:
        return memoryview(source)
    except TypeError:
        raise TypeError(WRONG_SOURCE.format(type(source).__name__)) from None


def open_core(source: Any) -> _core.DngFileCore:
    """The core's opened file, its directories parsed, kept open until its
    ``close()``. A path is opened by the core; a plain file object's
    descriptor is read by the core; a file object that seeks is read by
    ranges; any other file object is read whole; a BytesIO or a buffer is
    read where it lies (not copied), and held until the close. The bytes of
    a file object from its current position on are the DNG file."""
    if is_path(source):
        return _core.open_path(path_bytes(source))
    if is_file_object(source):
        if isinstance(source, io.TextIOBase):
            # Its descriptor would read bytes, but what tell() says is no offset.
            raise TypeError(TEXT_MODE)
        if isinstance(source, io.BytesIO):
            return _core.open_buffer(source.getbuffer()[source.tell():])
        fd = plain_file_descriptor(source)
        if fd is not None:
            # tell() counts what the object's buffer holds; what it has
            # written lies before that position and is written out by any seek.
            return _core.open_descriptor(fd, source.tell(), source)
        if reads_on_demand(source):
            return _core.open_file(source, source.tell())
        return _core.open_buffer(read_whole(source))
    return _core.open_buffer(_memory_view(source))


class opened:
    """``open_core`` for one call, as a ``with`` block: closed at the end, so
    that a BytesIO may be resized again and a path's descriptor is let go; a
    DngError raised for a path names the file. (A class, not a generator: it
    costs a few microseconds less a file, which a batch of small files sees.)"""

    __slots__ = ("_source", "_core", "_view")

    def __init__(self, source: Any) -> None:
        self._source = source
        self._view: memoryview | None = None

    def __enter__(self) -> _core.DngFileCore:
        source = self._source
        try:
            if isinstance(source, io.BytesIO):
                # The object's own buffer, released on the way out, since the
                # BytesIO cannot be resized while it is exported.
                with source.getbuffer() as whole:
                    self._view = whole[source.tell():]
                try:
                    self._core = _core.open_buffer(self._view)
                except BaseException:
                    self._view.release()
                    raise
            else:
                self._core = open_core(source)
        except DngError as error:
            name_file(error, source_name(source))
            raise
        return self._core

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        self._core.close()
        if self._view is not None:
            self._view.release()
        if isinstance(error, DngError):
            name_file(error, source_name(self._source))


def size_of(source: Any) -> int | None:
    """The bytes a read of `source` takes, where that is cheap to know: the
    size of a path or of a regular file from the current position, of a
    BytesIO from its position, of a buffer; None for anything else (a pipe,
    a remote file object) or when the source cannot tell."""
    try:
        if is_path(source):
            return os.stat(path_bytes(source)).st_size
        if is_file_object(source):
            if isinstance(source, io.BytesIO):
                with source.getbuffer() as whole:
                    return max(whole.nbytes - source.tell(), 0)
            # Only a plain file's descriptor is the size of what it reads
            # (not that of a compressed stream or of an archive member).
            fd = plain_file_descriptor(source)
            return None if fd is None else max(os.fstat(fd).st_size - source.tell(), 0)
        with _memory_view(source) as view:
            return view.nbytes
    except (OSError, ValueError, TypeError, AttributeError):
        return None
