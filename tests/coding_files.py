"""One small DNG file of each coding whose decoder comes from a library of
its own or from none, with the pixels it decodes to: lossless JPEG (built
in), JPEG XL (libjxl), lossy JPEG tiles and a lossy JPEG frame under
Compression 7 (libjpeg); and files whose preview is coded with one of the
libraries' codings.

Used by the tests of what a build reads (test_build_info.py, run against
the installed module and against one built with the libraries left out) and
of the self-contained wheel (test_wheel.py). The streams come from
imagecodecs; a lossy stream's pixels are imagecodecs' own decode of it."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

import dngbuild
import hostile
from dngbuild import LONG, SHORT, Chunks, Entry, Ifd

#: What refuses a coding whose decoder a build lacks, before the reason.
NO_JXL = "Unsupported compression: 52546 (JPEG XL): this build has no JPEG XL decoder"
NO_JPEG = "Unsupported lossy JPEG: this build has no lossy JPEG decoder"


@dataclass(frozen=True)
class CodingFile:
    data: bytes
    pixels: np.ndarray
    # The dng.build_info() key of the decoder, the option that leaves it
    # out, and the refusal without it; None for the built-in decoder.
    part: str
    option: str | None = None
    refusal: str | None = None


def _ramp(height: int = 24, width: int = 32) -> np.ndarray:
    """8-bit samples that differ between neighbours, so that a decoder that
    writes nothing (all zeros) or misplaces a tile is seen."""
    y, x = np.mgrid[0:height, 0:width]
    return ((x * 7 + y * 5) % 256).astype(np.uint8)


def coding_files() -> dict[str, CodingFile]:
    import imagecodecs

    image = _ramp()
    h, w = image.shape
    jxl = imagecodecs.jpegxl_encode(image, lossless=True, effort=1)
    jpeg = imagecodecs.jpeg8_encode(image, level=90)
    jpeg_pixels = imagecodecs.jpeg8_decode(jpeg).reshape(h, w).astype(np.uint16)
    # Two tiles across, so that a build with threads decodes them on two.
    ljpeg = (image.astype(np.uint16) << 4) | 5
    return {
        "lossless_jpeg": CodingFile(
            dngbuild.make_dng(ljpeg, compression=7, bits_per_sample=12, tile_size=(16, 24)),
            ljpeg, "lossless_jpeg"),
        "jpeg_xl": CodingFile(
            hostile.lossy_tile_dng(w, h, hostile.JPEG_XL, (w, h), [jxl]),
            image.astype(np.uint16), "jpeg_xl", "DNG_WITH_JXL", NO_JXL),
        "lossy_jpeg": CodingFile(
            hostile.lossy_tile_dng(w, h, hostile.LOSSY_JPEG, (w, h), [jpeg]),
            jpeg_pixels, "lossy_jpeg", "DNG_WITH_JPEG", NO_JPEG),
        "lossy_jpeg_under_7": CodingFile(
            hostile.lossy_tile_dng(w, h, 7, (w, h), [jpeg]),
            jpeg_pixels, "lossy_jpeg", "DNG_WITH_JPEG", NO_JPEG),
    }


def _preview_dng(rgb: np.ndarray, compression: int, photometric: int, stream: bytes) -> bytes:
    """A DNG whose one preview SubIFD holds `stream`, an RGB image of one
    strip."""
    h, w = rgb.shape[:2]
    ifd0 = dngbuild.dng_ifds(np.zeros((4, 6), np.uint16), thumbnail=False)
    ifd0.sub_ifds.append(Ifd([
        Entry(254, LONG, 1), Entry(256, LONG, w), Entry(257, LONG, h),
        Entry(258, SHORT, [8, 8, 8]), Entry(259, SHORT, compression),
        Entry(262, SHORT, photometric), Entry(277, SHORT, 3), Entry(284, SHORT, 1),
        Entry(278, LONG, h), Entry(273, LONG, Chunks([stream])),
        Entry(279, LONG, [len(stream)])], sort=True))
    return dngbuild.build(ifd0)


def preview_files() -> dict[str, CodingFile]:
    """Files whose largest preview is JPEG (YCbCr, Compression 7) or
    JPEG XL, with the RGB pixels DngFile.preview() gives."""
    import imagecodecs

    grey = _ramp(20, 28)
    rgb = np.stack([grey, 255 - grey, grey // 2], axis=2)
    jpeg = imagecodecs.jpeg8_encode(rgb, level=90)
    jxl = imagecodecs.jpegxl_encode(rgb, lossless=True, effort=1)
    return {
        "jpeg_preview": CodingFile(_preview_dng(rgb, 7, 6, jpeg), imagecodecs.jpeg8_decode(jpeg),
                                   "lossy_jpeg", "DNG_WITH_JPEG", NO_JPEG),
        "jpeg_xl_preview": CodingFile(_preview_dng(rgb, 52546, 2, jxl), rgb,
                                      "jpeg_xl", "DNG_WITH_JXL", NO_JXL),
    }
