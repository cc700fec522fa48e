"""The sources ``load`` and ``load_raw`` accept, and the calls into the core."""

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
from typing import IO, Any, Union

import numpy as np
from numpy.typing import NDArray

from . import _core
from ._result import LoadResult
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


def _path_bytes(source: str | bytes | bytearray | os.PathLike[Any]) -> bytes:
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
    if isinstance(source, (str, bytes, bytearray, os.PathLike)):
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


def _threads(threads: Any) -> int | None:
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


def _call(source: Any, raw_only: bool, threads: int | None) -> Any:
    threads = _threads(threads)
    # Paths first: str, bytes and bytearray are paths, as in _dng.
    if isinstance(source, (str, bytes, bytearray, os.PathLike)):
        path = _path_bytes(source)
        try:
            return _core.load_path(path, raw_only, threads)
        except DngError as error:
            name_file(error, source_name(source))
            raise
    # An mmap has read and seek too, but is read as the buffer it is: the
    # whole mapping, without a copy.
    if hasattr(source, "read") and hasattr(source, "seek") and not isinstance(source, mmap.mmap):
        return _load_file_object(source, raw_only, threads)
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(WRONG_SOURCE.format(type(source).__name__)) from None
    with view:
        return _core.load_buffer(view, raw_only, threads)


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


def _load_file_object(file: Any, raw_only: bool, threads: int | None) -> Any:
    """The file's bytes from its current position on are the DNG file."""
    if isinstance(file, io.TextIOBase):
        # Its descriptor would read bytes, but what tell() says is no offset.
        raise TypeError(TEXT_MODE)
    if isinstance(file, io.BytesIO):
        # The object's own buffer, not a copy; released before returning,
        # since the BytesIO cannot be resized while it is exported.
        with file.getbuffer() as whole, whole[file.tell():] as view:
            return _core.load_buffer(view, raw_only, threads)
    fd = plain_file_descriptor(file)
    if fd is not None:
        # tell() counts what the object's buffer holds; what it has written
        # lies before that position and is written out by any seek.
        return _core.load_descriptor(fd, file.tell(), raw_only, threads)
    if reads_on_demand(file):
        # A file that seeks cheaply (fsspec's, a custom reader): the parse
        # reads the ranges it needs, with seek() and readinto().
        return _core.load_file(file, file.tell(), raw_only, threads)
    return _core.load_buffer(read_whole(file), raw_only, threads)


# Streams that decompress as they go: a seek backwards decodes from the start
# again, so their bytes are read once, whole.
_DECOMPRESSING = (gzip.GzipFile, bz2.BZ2File, lzma.LZMAFile, zipfile.ZipExtFile,
                  tarfile.ExFileObject)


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
    result: LoadResult = _call(source, False, threads)
    return result


def load_raw(source: Source, *, threads: int | None = None) -> NDArray[np.uint16]:
    """Read only the raw array of a DNG file: uint16, (H, W) for CFA data,
    (H, W, S) for LinearRaw. Sources and exceptions as for ``load``."""
    raw: NDArray[np.uint16] = _call(source, True, threads)
    return raw
