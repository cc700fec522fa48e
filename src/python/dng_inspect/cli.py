"""The dng-inspect command: a readable summary of DNG files, as text or
JSON, and PNG pictures of them; one line per file for whole folders."""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Any, TextIO

import dng

from . import folder, quicklook, summary, tags
from .errors import FILE_ERRORS, error_text

PROG = "dng-inspect"

EPILOG = """\
--json prints one JSON document: a list with one object per FILE, in the
order given. A file that loaded has "path", "metadata" (every entry of the
dng.load dictionary except the pixel array; arrays as nested lists, bytes as
{"length": n, "hex_prefix": hex of the first 16 bytes}), "raw" (shape,
dtype, min, max, mean of the pixel array) and "readable" (an object keyed
by item, such as "model" or "black_level", whose values are the text of the
summary lines: a string, or a list of strings for a matrix); a file that
failed has "path" and "error" (a file whose picture could not be written
has both).

Folder mode: when a FILE is a folder, each file in it whose name ends in
.dng or .gpr (any case; in subfolders too with --recursive) is read, in
sorted order and several at once, and each file given (or found) gets one
line: name, model, size (W x H), compression, "ok" or "failed" with the
error class and message, separated by tabs. With --json each file gets one
JSON object on a line of its own (JSON Lines), written as soon as it is
read: the object described above, and for a failure also "error_type", the
error class. On a terminal a progress bar runs on stderr (when tqdm is
installed).

--png OUT writes each file's picture as dng.develop makes it: opcode lists,
colour, crop and orientation applied, rendered as the format's reference
tool renders (look=True), 8-bit sRGB. A file that loads but cannot be
developed (no colour matrix, a colour filter other than 2 x 2 red, green and
blue) gets a quick look of its raw data instead, with a note on stderr that
says why. With one FILE, OUT is the name of the picture, unless OUT is an
existing directory or ends with a slash. With several FILEs, or in those two
cases, OUT is a directory (created when missing) and each picture is
OUT/<FILE stem>.png; a stem that repeats gets -2, -3, ... appended.
--preview OUT writes the largest preview image each file carries as PNG,
named as for --png. Neither reads the raw pixels for --preview.

--no-stats reads the directories alone: the summary's "raw samples" line
gives the shape without minimum, maximum and mean, and "raw" in JSON has
only "shape" and "dtype". Many times faster on big files.

--tags lists every directory of each file (IFD0, SubIFDs, Exif, GPS, ...)
with every tag: name, number, type and count, value (long values cut, big
ones not read). With --json each file's object has "path" and "ifds".

Exit status: 0 when every file was read (and drawn), 1 when any failed,
2 for wrong arguments. Outside folder mode each failure prints one line
"dng-inspect: FILE: message" to stderr; the other files are still done.
"""


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Print what a DNG raw photo file holds: camera, layout, levels, "
                    "colour data, exposure and raw statistics.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="DNG files to inspect, or folders of them (see below)")
    parser.add_argument("--json", action="store_true",
                        help="print JSON instead of text: one document for all files, "
                             "or one line per file in folder mode")
    parser.add_argument("--png", metavar="OUT",
                        help="write the developed picture of each file (see below)")
    parser.add_argument("--preview", metavar="OUT",
                        help="write the largest preview image of each file as PNG "
                             "(named as for --png)")
    parser.add_argument("--no-stats", action="store_true",
                        help="read the directories alone: no raw sample statistics")
    parser.add_argument("--tags", action="store_true",
                        help="list every directory's tags instead of the summary")
    parser.add_argument("-r", "--recursive", action="store_true",
                        help="in folder mode, also read the files in subfolders")
    parser.add_argument("--version", action="version",
                        version="\n".join([f"{PROG} {dng.__version__}"] + [
                            f"{part}: {library or 'not in this build'}"
                            for part, library in dng.build_info().items() if part != "version"]),
                        help="show the version and what this build reads with, and exit")
    args = parser.parse_args(argv)
    args.folders = any(os.path.isdir(name) for name in args.files)
    if args.folders and args.png is not None:
        parser.error("--png takes files, not folders")
    if args.folders and (args.preview is not None or args.tags):
        parser.error("--preview and --tags take files, not folders")
    return args


def picture_paths(out: str, files: Sequence[str]) -> list[Path]:
    """Where the picture of each file goes (see EPILOG)."""
    if len(files) == 1 and not out.endswith(("/", os.sep)) and not Path(out).is_dir():
        return [Path(out)]
    seen: dict[str, int] = {}
    paths = []
    for name in files:
        stem = Path(name).stem
        seen[stem] = seen.get(stem, 0) + 1
        suffix = "" if seen[stem] == 1 else f"-{seen[stem]}"
        paths.append(Path(out) / f"{stem}{suffix}.png")
    return paths


def report(name: str, error: BaseException, stream: TextIO) -> None:
    print(f"{PROG}: {name}: {error_text(error)}", file=stream, flush=True)


def picture(path: bytes, d: summary.Record) -> tuple[Any, str | None]:
    """The file developed to 8-bit sRGB, and None; or, where develop refuses
    a file that loads, the quick look of its raw data and develop's reason."""
    try:
        return dng.develop(path, look=True, transfer=True, bits=8).image, None
    except dng.DngError as error:
        return quicklook.render(d), error_text(error)


def write_picture(name: str, path: bytes, d: summary.Record, target: Path) -> None:
    rgb, reason = picture(path, d)
    write_png(rgb, target)
    if reason is not None:
        print(f"{PROG}: {name}: not developed ({reason}); wrote a quick look of the raw data",
              file=sys.stderr, flush=True)


def write_png(rgb: Any, target: Path) -> None:
    data = quicklook.encode_png(rgb)
    if target.parent != Path():
        target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data)


def inspect_file(name: str, args: argparse.Namespace, index: int,
                 pictures: list[Path] | None, previews: list[Path] | None) -> dict[str, Any]:
    """Reads one file and prints its block of text (unless JSON); returns its
    JSON object. Raises FILE_ERRORS for a file that cannot be read."""
    # Bytes keep names that are not valid UTF-8 (surrogate escapes) intact.
    path = os.fsencode(name)
    header_only = pictures is None and (args.no_stats or args.tags)
    if header_only or previews is not None:
        with dng.DngFile(path) as f:
            if args.tags:
                document: dict[str, Any] = {"path": name, "ifds": tags.tags_json(f.ifds)}
                text = tags.format_tags(name, f.ifds)
            elif header_only:
                document = summary.summarize(name, f.metadata, summary.header_stats(f.shape))
                text = summary.format_text(name, document["readable"])
            if previews is not None:
                write_png(f.preview(), previews[index])
            if header_only:
                return {"document": document, "text": text}
    d = dng.load(path)
    document = summary.summarize(name, d)
    result: dict[str, Any] = {"document": document,
                              "text": summary.format_text(name, document["readable"])}
    if pictures is not None:
        try:
            write_picture(name, path, d, pictures[index])
        except FILE_ERRORS as error:
            result["picture_error"] = error
    return result


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_args(argv)
    if args.folders:
        return folder.run(folder.find_files(args.files, args.recursive), args.json, sys.stdout)
    files: list[str] = args.files
    targets = picture_paths(args.png, files) if args.png is not None else None
    previews = picture_paths(args.preview, files) if args.preview is not None else None
    documents: list[dict[str, Any]] = []
    status = 0
    printed = False
    for index, name in enumerate(files):
        try:
            result = inspect_file(name, args, index, targets, previews)
        except FILE_ERRORS as error:
            report(name, error, sys.stderr)
            documents.append({"path": name, "error": error_text(error)})
            status = 1
            continue
        document = result["document"]
        documents.append(document)
        if not args.json:
            if printed:
                print()
            print(result["text"], flush=True)
            printed = True
        if "picture_error" in result:
            failure: BaseException = result["picture_error"]
            report(name, failure, sys.stderr)
            document["error"] = error_text(failure)
            status = 1
        del result
    if args.json:
        json.dump(documents, sys.stdout, indent=2, allow_nan=False)
        print()
    return status


def run() -> None:
    """Entry point of the console script."""
    try:
        code = main()
    except BrokenPipeError:
        # Output piped into a program that stopped reading (head, less -q).
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        code = 1
    sys.exit(code)
