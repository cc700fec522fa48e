"""Folder mode of dng-inspect: the DNG files of folders, read in parallel
with dng.load_many, one line (or one JSON object) per file as it is read."""

from __future__ import annotations

import json
import os
import sys
from collections.abc import Callable, Iterator, Mapping, Sequence
from pathlib import Path
from typing import Any, TextIO

import dng

from . import summary
from .errors import FILE_ERRORS, error_text

# File names that folder mode reads, compared in lower case.
SUFFIXES = (".dng", ".gpr")


def find_files(arguments: Sequence[str], recursive: bool) -> list[str]:
    """The files to read: each argument that is a folder stands for the
    entries in it (in its subfolders too when recursive) whose names end in
    .dng or .gpr, any case, sorted; folders so named are left out, broken
    links are not (they fail). Other arguments are files themselves."""
    found: list[str] = []
    for argument in arguments:
        if not os.path.isdir(argument):
            found.append(argument)
            continue
        pattern = "**/*" if recursive else "*"
        names = [str(p) for p in Path(argument).glob(pattern)
                 if p.suffix.lower() in SUFFIXES and not p.is_dir()]
        found.extend(sorted(names))
    return found


def results(files: Sequence[str]) -> Iterator[tuple[str, Mapping[str, Any] | BaseException]]:
    """(file, dng.load result or the exception that failed it), in order."""
    start = 0
    while start < len(files):
        done = 0
        try:
            for item in dng.load_many(files[start:], errors="return"):
                if isinstance(item, dng.LoadFailure):
                    yield files[start + done], item.error
                else:
                    yield files[start + done], item
                done += 1
            return
        except FILE_ERRORS as error:
            # load_many hands out DngError and OSError in place of a result;
            # the other failures of a file end its run at the file's place,
            # and a new run goes on after it.
            yield files[start + done], error
            start += done + 1


def text_line(name: str, item: Mapping[str, Any] | BaseException) -> str:
    """name, model, size, compression, ok or failed (with the error class and
    message), separated by tabs."""
    if isinstance(item, BaseException):
        return "\t".join([name, "-", "-", "-", "failed",
                          f"{type(item).__name__}: {error_text(item)}"])
    model = item["model"].strip() or "(none)"
    size = f"{item['width']} x {item['height']}"
    compression = summary.named(item["compression"], summary.COMPRESSION_NAMES)
    return "\t".join([name, model, size, compression, "ok"])


def json_line(name: str, item: Mapping[str, Any] | BaseException) -> str:
    """The object list mode prints for the file, on one line; a failure also
    has "error_type", the exception's class."""
    if isinstance(item, BaseException):
        document: dict[str, Any] = {"path": name, "error": error_text(item),
                                    "error_type": type(item).__name__}
    else:
        document = summary.summarize(name, item)
    return json.dumps(document, allow_nan=False)


def _printer(files: Sequence[str], stream: TextIO) -> tuple[Callable[[str], None], Callable[[], None]]:
    """print(line) and close() for the run: through a tqdm bar on stderr
    when stderr is a terminal and tqdm is installed, so lines and bar do not
    overwrite each other; plain prints otherwise."""
    bar: Any = None
    if sys.stderr.isatty():
        try:
            from tqdm import tqdm
        except ImportError:
            pass
        else:
            bar = tqdm(total=len(files), unit="file", file=sys.stderr, dynamic_ncols=True)
    if bar is None:
        def plain(line: str) -> None:
            print(line, file=stream, flush=True)
        return plain, lambda: None

    def through_bar(line: str) -> None:
        bar.write(line, file=stream)
        stream.flush()
        bar.update(1)

    return through_bar, bar.close


def run(files: Sequence[str], as_json: bool, stream: TextIO) -> int:
    """Folder mode over `files`: 0 when all were read, 1 when any failed."""
    status = 0
    show, close = _printer(files, stream)
    try:
        for name, item in results(files):
            if isinstance(item, BaseException):
                status = 1
            show(json_line(name, item) if as_json else text_line(name, item))
    finally:
        close()
    return status
