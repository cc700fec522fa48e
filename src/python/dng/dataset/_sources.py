"""SOURCES to the list of files: files as named, folders searched for .dng
in any case, glob patterns, fsspec URLs as they are."""

from __future__ import annotations

import glob
import os
from collections.abc import Iterable

from ._entry import UsageError, is_url

PATTERN = set("*?[")


def _folder(folder: str) -> list[str]:
    found: list[str] = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        found.extend(os.path.join(root, name) for name in sorted(files)
                     if name.lower().endswith(".dng"))
    return found


def expand(sources: Iterable[str | os.PathLike[str]] | str | os.PathLike[str]) -> list[str]:
    """The files, each once, in the order given (a folder's and a pattern's
    in sorted order); local paths made absolute, so that a rerun from
    another folder finds its entries."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]  # one path is one source here
    files: list[str] = []
    for source in sources:
        name = os.fspath(source)
        if not isinstance(name, str):
            raise UsageError(f"sources must be str or os.PathLike[str], not {type(name).__name__}")
        if is_url(name):
            files.append(name)
        elif os.path.isdir(name):
            files.extend(_folder(name))
        elif os.path.exists(name):
            files.append(name)
        elif PATTERN & set(name):
            matches = sorted(glob.glob(name, recursive=True))
            if not matches:
                raise UsageError(f"no file matches {name}")
            for match in matches:
                files.extend(_folder(match) if os.path.isdir(match) else [match])
        else:
            raise UsageError(f"no such file or folder: {name}")
    unique = dict.fromkeys(name if is_url(name) else os.path.abspath(name) for name in files)
    if not unique:
        raise UsageError("no DNG files in the sources")
    return list(unique)
