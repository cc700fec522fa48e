"""``DngFile``: a DNG file opened once, its directories read at once and its
pixels only when asked for."""

from __future__ import annotations

from types import TracebackType
from typing import Any, cast

import numpy as np
from numpy.typing import NDArray

from . import _core
from ._core import DngError
from ._ifd import NO_DIRECTORY, Ifd, LazyValue, Mask, Preview, read_ifds
from ._source import Source, check_threads, name_file, open_core, source_name
from ._develop import Developed, Stage, check_options
from ._result import LoadResult
from .gain_table_map import GainTableMap, _from_dict

#: The metadata of a file: what ``dng.load`` returns, without ``raw``.
Metadata = dict[str, Any]

# The messages of the exceptions raised here.
NO_PREVIEW = "the file has no preview image"
NO_SUCH_PREVIEW = "preview index {} out of range: the file has {} previews"
NO_SUCH_MASK = "mask index {} out of range: the file has {} semantic masks"
NO_MASK_NAMED = "no semantic mask named {!r}: the file has {}"

XMP_TAG = 700


class DngFile:
    """A DNG file opened for reading: its directories are parsed at once,
    its pixels read only by ``raw()``.

    ``source`` is what ``dng.load`` takes. A path stays open, and a file
    object or buffer is kept (not copied), until ``close()`` or the end of a
    ``with`` block. A file object that seeks is read by ranges (``seek`` and
    ``readinto``), so over fsspec the metadata of a file in object storage
    costs a few kilobytes; a decompressing stream (gzip, bz2, lzma, an
    archive member), a pipe or a socket is read whole. ``threads`` is the
    threads ``raw()`` decodes on (None: every core).

    ``metadata`` equals ``dng.load(source)`` without ``raw``, also for a file
    whose pixels are damaged: those fail ``raw()``, not the metadata.

    ``ifds`` is every directory (``dng.Ifd``) with every tag, ``xmp`` the XMP
    packet, ``previews`` the preview images and ``preview()`` the pixels of
    one, ``masks`` the semantic masks (``dng.Mask``) and ``mask()`` the
    pixels of one; each reads the directories on first use (cheap: a few
    kilobytes).
    """

    def __init__(self, source: Source, *, threads: int | None = None) -> None:
        self._threads = check_threads(threads)
        self._filename = source_name(source)
        self._core: _core.DngFileCore = self._named(lambda: open_core(source))
        self._ifds: tuple[Ifd, ...] | None = None
        self._previews: tuple[Preview, ...] | None = None
        self._preview_directories: tuple[int, ...] = ()
        self._masks: tuple[Mask, ...] | None = None
        self._mask_directories: tuple[int, ...] = ()
        try:
            self._metadata: Metadata = self._named(self._core.metadata)
        except BaseException:
            self._core.close()
            raise

    def _named(self, call: Any) -> Any:
        try:
            return call()
        except DngError as error:
            name_file(error, self._filename)
            raise

    @property
    def metadata(self) -> Metadata:
        """The keys of ``dng.load`` after ``raw``, in their order (a new
        dict each time)."""
        return dict(self._metadata)

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of ``raw()``: (H, W) for CFA data, (H, W, S) for
        LinearRaw."""
        return self._core.shape

    @property
    def dtype(self) -> np.dtype[np.uint16]:
        return np.dtype(np.uint16)

    def raw(self) -> NDArray[np.uint16]:
        """The raw array, read now: what ``dng.load_raw`` returns."""
        array: NDArray[np.uint16] = self._named(lambda: self._core.raw(self._threads))
        return array

    def develop(self, *, stage: Stage = "final", demosaic: str = "bilinear",
                space: str = "srgb", look: bool = False, transfer: bool = False,
                bits: int | None = None, baseline_exposure: bool = True, crop: bool = True,
                orient: bool = True, half: bool = False, threads: int | None = None) -> Developed:
        """``dng.develop`` on this file, with the same keywords; ``threads``
        defaults to the file's own."""
        render = check_options(stage, demosaic, half, space=space, look=look,
                               transfer=transfer, bits=bits,
                               baseline_exposure=baseline_exposure, crop=crop, orient=orient)
        count = self._threads if threads is None else check_threads(threads)
        image, skipped = self._named(
            lambda: self._core.develop(stage, demosaic, half, render, count))
        return Developed(image=image, stage=stage, skipped_opcodes=tuple(skipped))

    def load(self) -> LoadResult:
        """What ``dng.load`` returns: ``raw()`` and the metadata."""
        result = {"raw": self.raw(), **self._metadata}
        return cast(LoadResult, result)

    @property
    def ifds(self) -> tuple[Ifd, ...]:
        """Every directory: IFD0, its SubIFDs at any depth, its Exif, GPS and
        Interoperability directories, then the rest of IFD0's chain (IFD1,
        ...) with theirs, depth first. Read on first use; values over 256
        bytes are read when asked for, while the file is open."""
        if self._ifds is None:
            self._ifds = self._named(lambda: read_ifds(self._core))
        return self._ifds

    def ifd(self, name: str) -> Ifd:
        """The directory of that name ("IFD0", "SubIFD 0", "Exif", ...)."""
        for ifd in self.ifds:
            if ifd.name == name:
                return ifd
        raise KeyError(NO_DIRECTORY.format(name, ", ".join(i.name for i in self.ifds)))

    @property
    def profile_gain_table_map(self) -> GainTableMap | None:
        """The gain table map the final render applies (``dng.gain_table_map``):
        IFD0's ProfileGainTableMap2, else the raw IFD's, else its
        ProfileGainTableMap; None without one. A malformed map raises
        ``dng.FormatError`` here (the render passes over it)."""
        found = self._named(self._core.gain_table_map)
        return None if found is None else _from_dict(found)

    @property
    def xmp(self) -> str | None:
        """The XMP packet of IFD0 (tag 700) as text, or None. Decoded as
        UTF-8 (bytes that are not UTF-8 replaced), trailing NULs dropped."""
        ifd0 = self.ifds[0]
        if XMP_TAG not in ifd0:
            return None
        entry = ifd0.entry(XMP_TAG)
        value = entry.value
        data: bytes
        if isinstance(value, LazyValue):
            data = self._named(value.read_bytes)
        elif isinstance(value, str):
            data = value.encode("utf-8")
        elif isinstance(value, bytes):
            data = value
        elif value is None:
            return None
        else:
            data = bytes(value if isinstance(value, tuple) else (value,))
        return _text(data)

    @property
    def previews(self) -> tuple[Preview, ...]:
        """The preview images (NewSubfileType bit 0 set), in IFD0 or any
        SubIFD, in the order of ``ifds``."""
        if self._previews is None:
            found = self._named(self._core.previews)
            self._previews = tuple(
                Preview(index=i, ifd=p["ifd"], width=p["width"], height=p["height"],
                        compression=p["compression"], photometric=p["photometric"],
                        samples_per_pixel=p["samples_per_pixel"],
                        bits_per_sample=p["bits_per_sample"], tiled=p["tiled"],
                        data_bytes=p["data_bytes"])
                for i, p in enumerate(found))
            self._preview_directories = tuple(p["directory"] for p in found)
        return self._previews

    def preview(self, index: int | None = None) -> NDArray[np.uint8]:
        """The pixels of a preview as RGB, (H, W, 3) uint8: ``previews[index]``,
        or the largest (most pixels, the first of equals) for None. JPEG and
        JPEG XL previews go through the package's decoders, uncompressed
        8-bit RGB or grey is read as it is; other codings raise
        ``dng.UnsupportedError``. IndexError when there is no such preview."""
        previews = self.previews
        if not previews:
            raise IndexError(NO_PREVIEW)
        if index is None:
            index = max(previews, key=lambda p: (p.width * p.height, -p.index)).index
        elif not -len(previews) <= index < len(previews):
            raise IndexError(NO_SUCH_PREVIEW.format(index, len(previews)))
        directory = self._preview_directories[index]
        pixels: NDArray[np.uint8] = self._named(lambda: self._core.preview(directory))
        return pixels

    @property
    def masks(self) -> tuple[Mask, ...]:
        """The semantic masks (NewSubfileType 0x10004) of IFD0 and its
        SubIFDs, in the order of ``ifds``. Reads no pixels: a file cut off
        before them lists its masks, and ``mask()`` fails."""
        if self._masks is None:
            found = self._named(self._core.masks)
            self._masks = tuple(
                Mask(index=i, ifd=m["ifd"], name=m["name"], instance_id=m["instance_id"],
                     sub_area=m["sub_area"],
                     xmp=None if m["xmp"] is None else _text(m["xmp"]),
                     width=m["width"], height=m["height"], compression=m["compression"],
                     photometric=m["photometric"], bits_per_sample=m["bits_per_sample"],
                     tiled=m["tiled"], data_bytes=m["data_bytes"])
                for i, m in enumerate(found))
            self._mask_directories = tuple(m["directory"] for m in found)
        return self._masks

    def mask(self, index: int | str) -> NDArray[np.uint8] | NDArray[np.uint16]:
        """The pixels of a semantic mask, (H, W): ``masks[index]``, or the
        first mask of that SemanticName. uint8 for 8-bit masks, uint16 for
        16-bit ones, as stored (no sub-area placement, no scaling).
        Uncompressed, lossless JPEG, lossy JPEG (also under Compression 7, as
        early ProRAW files mark it) and JPEG XL masks are read; other codings
        raise ``dng.UnsupportedError``, a damaged or cut-off mask
        ``dng.FormatError``. IndexError or KeyError when there is no such
        mask."""
        masks = self.masks
        if isinstance(index, str):
            named = [m.index for m in masks if m.name == index]
            if not named:
                names = ", ".join(repr(m.name) for m in masks) or "none"
                raise KeyError(NO_MASK_NAMED.format(index, names))
            index = named[0]
        elif not -len(masks) <= index < len(masks):
            raise IndexError(NO_SUCH_MASK.format(index, len(masks)))
        directory = self._mask_directories[index]
        pixels: NDArray[np.uint8] | NDArray[np.uint16] = self._named(
            lambda: self._core.mask(directory))
        return pixels

    @property
    def closed(self) -> bool:
        return self._core.closed

    def close(self) -> None:
        """Lets the file, file object or buffer go; the metadata stays."""
        self._core.close()

    def __enter__(self) -> DngFile:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        m = self._metadata
        camera = " ".join(p for p in (m["make"], m["model"]) if p) or "unknown camera"
        size = " x ".join(str(n) for n in self.shape)
        compression = {1: "uncompressed", 7: "lossless JPEG", 34892: "lossy JPEG",
                       52546: "JPEG XL"}.get(m["compression"], f"compression {m['compression']}")
        state = ", closed" if self.closed else ""
        return f"<dng.DngFile {camera}, {size}, {compression}, raw in {m['raw_ifd']}{state}>"


def _text(data: bytes) -> str:
    """An XMP packet as text: UTF-8 (bytes that are not replaced), trailing
    NULs dropped."""
    return data.rstrip(b"\0").decode("utf-8", errors="replace")


def read_metadata(source: Source) -> Metadata:
    """``DngFile(source).metadata``: the metadata of ``dng.load`` without
    reading a pixel."""
    with DngFile(source) as file:
        return file.metadata
