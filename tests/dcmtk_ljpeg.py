"""Lossless JPEG streams from an independent encoder: DCMTK's dcmcjpeg.

dcmcjpeg compresses DICOM files, so a frame is wrapped in a minimal DICOM
file (explicit VR little endian, secondary capture), compressed, and the one
JPEG fragment is taken back out of the encapsulated pixel data:

    stream = encode(frame, bits_stored=16, predictor=1)   # (Y, X) or (Y, X, 3)

The true-lossless codec (the default) always writes frame precision 16. With
precision=12 the older pseudo-lossless codec is used with forced 12-bit
precision; it is lossless only for some inputs, so callers check the result
with an independent decoder.
"""

from __future__ import annotations

import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import numpy as np

PROGRAM = "dcmcjpeg"
_SOP_CLASS = "1.2.840.10008.5.1.4.1.1.7"  # secondary capture image storage
_SOP_INSTANCE = "1.2.826.0.1.3680043.2.1125.1.1"
_EXPLICIT_LE = "1.2.840.10008.1.2.1"


def available() -> bool:
    return shutil.which(PROGRAM) is not None


def _element(group: int, elem: int, vr: str, value: bytes | str) -> bytes:
    if isinstance(value, str):
        value = value.encode("ascii")
        if len(value) % 2:
            value += b"\0" if vr == "UI" else b" "
    if vr in ("OB", "OW"):
        return struct.pack("<HH2sHI", group, elem, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr.encode(), len(value)) + value


def _us(v: int) -> bytes:
    return struct.pack("<H", v)


def dicom_file(frame: np.ndarray, bits_stored: int) -> bytes:
    """A DICOM file holding frame (rows, cols) as MONOCHROME2 or (rows, cols,
    3) as RGB, 16 bits allocated, colour-by-pixel."""
    frame = np.ascontiguousarray(frame, dtype="<u2")
    rows, cols = frame.shape[:2]
    spp = 1 if frame.ndim == 2 else frame.shape[2]
    meta = (_element(2, 0x01, "OB", b"\0\1") + _element(2, 0x02, "UI", _SOP_CLASS)
            + _element(2, 0x03, "UI", _SOP_INSTANCE) + _element(2, 0x10, "UI", _EXPLICIT_LE)
            + _element(2, 0x12, "UI", "1.2.826.0.1.3680043.2.1125.2"))
    meta = _element(2, 0x00, "UL", struct.pack("<I", len(meta))) + meta
    ds = _element(8, 0x16, "UI", _SOP_CLASS) + _element(8, 0x18, "UI", _SOP_INSTANCE)
    ds += _element(0x28, 0x02, "US", _us(spp))
    ds += _element(0x28, 0x04, "CS", "MONOCHROME2" if spp == 1 else "RGB")
    if spp > 1:
        ds += _element(0x28, 0x06, "US", _us(0))
    ds += _element(0x28, 0x10, "US", _us(rows)) + _element(0x28, 0x11, "US", _us(cols))
    ds += _element(0x28, 0x100, "US", _us(16)) + _element(0x28, 0x101, "US", _us(bits_stored))
    ds += _element(0x28, 0x102, "US", _us(bits_stored - 1)) + _element(0x28, 0x103, "US", _us(0))
    ds += _element(0x7FE0, 0x10, "OW", frame.tobytes())
    return bytes(128) + b"DICM" + meta + ds


def jpeg_fragment(dicom: bytes) -> bytes:
    """The JPEG stream of an encapsulated single-frame DICOM file: its items
    after the basic offset table, joined."""
    start = dicom.index(struct.pack("<HH2sHI", 0x7FE0, 0x10, b"OB", 0, 0xFFFFFFFF)) + 12
    items, i = [], start
    while True:
        group, elem, length = struct.unpack_from("<HHI", dicom, i)
        i += 8
        if (group, elem) == (0xFFFE, 0xE0DD):
            break
        items.append(dicom[i:i + length])
        i += length
    return b"".join(items[1:])


def encode(frame: np.ndarray, bits_stored: int, predictor: int, precision: int = 16) -> bytes:
    """One lossless JPEG stream of frame (Y, X) or (Y, X, 3) written by
    dcmcjpeg with the given predictor (selection value 1 to 7)."""
    options = ["+el", "+sv", str(predictor)]
    if precision == 12:
        options += ["+pl", "+bt"]
    elif precision != 16:
        raise ValueError("dcmcjpeg writes frame precision 12 or 16")
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = Path(tmp) / "in.dcm", Path(tmp) / "out.dcm"
        src.write_bytes(dicom_file(frame, bits_stored))
        subprocess.run([PROGRAM, *options, str(src), str(dst)], check=True, capture_output=True)
        return jpeg_fragment(dst.read_bytes())
