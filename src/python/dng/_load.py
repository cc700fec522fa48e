"""The sources ``load`` and ``load_raw`` accept, and the calls into the core."""

from __future__ import annotations

import io
import mmap
import os
import stat
from typing import IO, Any, Union

import numpy as np
from numpy.typing import NDArray

from . import _core

#: A path (str, bytes or os.PathLike), a binary file object (anything with
#: ``read`` and ``seek``), or a buffer (memoryview, mmap, ...).
Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes],
               memoryview, mmap.mmap]


def _call(source: Any, raw_only: bool, threads: int | None) -> Any:
    # Paths first: str, bytes and bytearray are paths, as in _dng.
    if isinstance(source, (str, bytes, bytearray, os.PathLike)):
        path = os.fsencode(bytes(source) if isinstance(source, bytearray) else source)
        return _core.load_path(path, raw_only, threads)
    # An mmap has read and seek too, but is read as the buffer it is: the
    # whole mapping, without a copy.
    if hasattr(source, "read") and hasattr(source, "seek") and not isinstance(source, mmap.mmap):
        return _load_file_object(source, raw_only, threads)
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(
            "source must be a path (str, bytes or os.PathLike), a binary file object "
            f"or a buffer, not {type(source).__name__}") from None
    with view:
        return _core.load_buffer(view, raw_only, threads)


def _load_file_object(file: Any, raw_only: bool, threads: int | None) -> Any:
    """The file's bytes from its current position on are the DNG file."""
    if isinstance(file, io.TextIOBase):
        # Its descriptor would read bytes, but what tell() says is no offset.
        raise TypeError("the file object must be opened in binary mode")
    if isinstance(file, io.BytesIO):
        # The object's own buffer, not a copy; released before returning,
        # since the BytesIO cannot be resized while it is exported.
        with file.getbuffer() as whole, whole[file.tell():] as view:
            return _core.load_buffer(view, raw_only, threads)
    try:
        fd = file.fileno()
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except (AttributeError, OSError, io.UnsupportedOperation):
        regular = False
    if regular:
        return _core.load_descriptor(fd, file.tell(), raw_only, threads)
    # Anything else (a pipe, a stream of an archive or a remote file):
    # its bytes from where it stands are read into memory, never into a
    # temporary file; it need not tell where that is.
    data = file.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("the file object must be opened in binary mode")
    return _core.load_buffer(data, raw_only, threads)


def load(source: Source, *, threads: int | None = None) -> dict[str, Any]:
    """Read a DNG file: the raw array and its metadata.

    The first 45 keys are those of ``_dng.load_dng``, in the same order and
    with the same types; then ``raw_ifd`` ("IFD0" or "SubIFD <n>": where the
    raw image was found) and ``orientation`` (TIFF Orientation of IFD0, 1 when
    absent).

    Raises OSError (FileNotFoundError, IsADirectoryError, PermissionError) for
    a path that cannot be opened, UnsupportedError for a valid file in a
    layout this build does not read, FormatError for a damaged or invalid
    file; both are DngError, a RuntimeError.
    """
    result: dict[str, Any] = _call(source, False, threads)
    return result


def load_raw(source: Source, *, threads: int | None = None) -> NDArray[np.uint16]:
    """Read only the raw array of a DNG file: uint16, (H, W) for CFA data,
    (H, W, S) for LinearRaw. Sources and exceptions as for ``load``."""
    raw: NDArray[np.uint16] = _call(source, True, threads)
    return raw
