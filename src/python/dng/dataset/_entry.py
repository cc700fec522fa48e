"""One file to one entry: its metadata, its image at the asked stage (packed
and cropped when asked), or why it failed."""

from __future__ import annotations

import os
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import asdict, dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .._source import unnamed_text
from .._develop import Stage, check_options
from .._file import DngFile
from ..batch import FILE_FAILURES
from ..dask import metadata_values

# The colours of CFAPattern's values, as the planes of a packed mosaic name them.
COLOURS = "RGBCMYW"


class UsageError(ValueError):
    """Arguments that no run can use: no sources, unknown options, a store
    built with other options. The command's exit status 2."""


class EntryError(ValueError):
    """A file that was read but cannot become an entry as asked (--pack of
    data that is no 2 x 2 mosaic, --crop larger than the image)."""


#: The failures of one file: its row records the error, the run goes on.
ENTRY_FAILURES = (*FILE_FAILURES, EntryError)


@dataclass(frozen=True)
class Options:
    """What every entry holds; recorded in the store, and a rerun must ask
    for the same."""

    stage: Stage = 1
    demosaic: str = "bilinear"
    space: str = "srgb"
    look: bool = False
    transfer: bool = False
    bits: int | None = None
    pack: bool = False
    crop: tuple[int, int] | None = None

    def __post_init__(self) -> None:
        try:
            check_options(self.stage, self.demosaic, False, space=self.space, look=self.look,
                          transfer=self.transfer, bits=self.bits, baseline_exposure=True,
                          crop=True, orient=True)
        except (ValueError, TypeError) as error:
            raise UsageError(str(error)) from None
        if not isinstance(self.pack, bool):
            raise UsageError(f"pack must be a bool, not {type(self.pack).__name__}")
        if self.pack and self.stage not in (1, 2):
            raise UsageError(f"pack works on the mosaic of stages 1 and 2, not stage {self.stage!r}")
        if self.crop is not None:
            crop = tuple(self.crop)
            if len(crop) != 2 or not all(isinstance(n, int) and not isinstance(n, bool) and n > 0
                                         for n in crop):
                raise UsageError(f"crop must be (height, width) of two positive ints, not {self.crop!r}")
            object.__setattr__(self, "crop", crop)

    def as_json(self) -> dict[str, Any]:
        value = asdict(self)
        value["crop"] = None if self.crop is None else list(self.crop)
        return value


@dataclass
class Read:
    """One source read: the image to store and its record, or the record of
    its failure (image None)."""

    record: dict[str, Any]
    image: NDArray[Any] | None = None


def is_url(source: str) -> bool:
    return "://" in source


def stat(source: str) -> tuple[int, int]:
    """Size and modification time (ns) of a path or an fsspec URL: what
    tells a rerun that a file is the one it stored."""
    if is_url(source):
        import fsspec

        fs, path = fsspec.core.url_to_fs(source)
        info = fs.info(path)
        try:
            mtime = int(fs.modified(path).timestamp() * 1e9)
        except (NotImplementedError, OSError, AttributeError, ValueError):
            mtime = 0
        return int(info.get("size") or 0), mtime
    st = os.stat(source)
    return st.st_size, st.st_mtime_ns


@contextmanager
def _opened(source: str) -> Iterator[DngFile]:
    if is_url(source):
        import fsspec

        with fsspec.open(source, "rb") as file, DngFile(file, threads=1) as opened:
            yield opened
    else:
        with DngFile(source, threads=1) as opened:
            yield opened


def pack(image: NDArray[Any], meta: dict[str, Any], stage: Any) -> tuple[NDArray[Any], str]:
    """The 2 x 2 mosaic as four planes (H/2, W/2, 4), the cell's sites in
    reading order, and the colours of the planes ("RGGB")."""
    pattern = meta.get("cfa_pattern") or []
    if (meta.get("photometric_interpretation") != 32803 or image.ndim != 2
            or (meta.get("cfa_repeat_rows"), meta.get("cfa_repeat_cols")) != (2, 2)
            or len(pattern) != 4 or meta.get("cfa_layout") not in (None, 0, 1)):
        raise EntryError("--pack needs a 2 x 2 colour filter mosaic; this file holds "
                         f"an image of shape {image.shape} without one")
    height, width = image.shape
    if height % 2 or width % 2:
        raise EntryError(f"--pack needs an even height and width, not {height} x {width}")
    # The pattern starts at the ActiveArea's corner; stage 1 keeps the rows
    # and columns before it.
    top = left = 0
    if stage == 1 and meta.get("active_area"):
        top, left = meta["active_area"][0], meta["active_area"][1]
    planes = "".join(COLOURS[pattern[((r + top) % 2) * 2 + (c + left) % 2]] if
                     0 <= pattern[((r + top) % 2) * 2 + (c + left) % 2] < len(COLOURS) else "?"
                     for r in (0, 1) for c in (0, 1))
    packed = image.reshape(height // 2, 2, width // 2, 2).transpose(0, 2, 1, 3)
    return np.ascontiguousarray(packed.reshape(height // 2, width // 2, 4)), planes


def crop(image: NDArray[Any], size: tuple[int, int], mosaic: bool) -> tuple[NDArray[Any], int, int]:
    """The centred `size` of the image and its top-left corner; a mosaic is
    cut at an even row and column, so that its pattern stays."""
    height, width = image.shape[:2]
    h, w = size
    if h > height or w > width:
        raise EntryError(f"--crop {h}x{w} is larger than the image, {height} x {width}")
    top, left = (height - h) // 2, (width - w) // 2
    if mosaic:
        top, left = top - top % 2, left - left % 2
    return np.ascontiguousarray(image[top:top + h, left:left + w]), top, left


def array_name(image: NDArray[Any]) -> str:
    """The array of the store an entry goes to: one per shape and dtype."""
    return f"{image.dtype.name}-{'x'.join(str(n) for n in image.shape)}"


def read(source: str, options: Options) -> Read:
    """One file as an entry, on one thread; a file failure becomes its
    record's error."""
    record: dict[str, Any] = {"source": source, "size": None, "mtime_ns": None, "array": None,
                              "position": None, "error_type": None, "error_message": None,
                              "meta": None}
    try:
        record["size"], record["mtime_ns"] = stat(source)
        with _opened(source) as file:
            meta = file.metadata
            record["meta"] = metadata_values(meta)
            if options.stage == 1:
                image = file.raw()
            else:
                image = file.develop(stage=options.stage, demosaic=options.demosaic,
                                     space=options.space, look=options.look,
                                     transfer=options.transfer, bits=options.bits,
                                     threads=1).image
        if options.pack:
            image, record["planes"] = pack(image, meta, options.stage)
        if options.crop is not None:
            mosaic = image.ndim == 2 and options.stage in (1, 2)
            image, record["crop_top"], record["crop_left"] = crop(image, options.crop, mosaic)
    except ENTRY_FAILURES as error:
        record["error_type"] = type(error).__name__
        record["error_message"] = unnamed_text(error)
        # A file that could not be opened or read may be there next time;
        # a damaged one is damaged again.
        record["retry"] = isinstance(error, OSError)
        return Read(record)
    record["array"] = array_name(image)
    return Read(record, image)
