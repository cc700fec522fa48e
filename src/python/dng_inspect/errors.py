"""The failures that end the work on one file, and how they are told."""

from __future__ import annotations

import os

from dng._source import unnamed_text

# dng reports a bad file as DngError (a RuntimeError; a text tag that is not
# UTF-8 is a FormatError caused by the UnicodeDecodeError) and a path it
# cannot open as OSError; ValueError and MemoryError come from impossible
# sizes, OSError also from writing the picture, IndexError from a file
# without a preview to write.
FILE_ERRORS = (RuntimeError, ValueError, MemoryError, UnicodeDecodeError, OSError, IndexError)


def error_text(error: BaseException) -> str:
    """One line saying what went wrong."""
    # The inspector's line names the file already: the text without it.
    message = unnamed_text(error) or type(error).__name__
    if isinstance(error, OSError) and error.strerror and error.filename is not None:
        # "No such file or directory: photo.dng", without errno and quotes.
        message = f"{error.strerror}: {os.fsdecode(error.filename)}"
    elif isinstance(error, UnicodeDecodeError) or isinstance(error.__cause__, UnicodeDecodeError):
        message = ("a text tag (Make, Model, UniqueCameraModel or CameraSerialNumber) "
                   f"is not valid UTF-8: {message}")
    elif isinstance(error, MemoryError):
        message = f"out of memory: {message}" if str(error) else "out of memory"
    return " ".join(message.split())
