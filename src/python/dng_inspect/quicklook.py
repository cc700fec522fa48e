"""A quick-look picture of the raw data, and a small PNG writer.

The picture is no development: it is meant to show at a glance what the
sensor saw, how the data is laid out and whether the levels are sane.

1. The raw image is cut to the active area (when the file gives one).
2. The linearization table, when present, maps every sample.
3. The black level is subtracted: per cell of the black level pattern when
   BlackLevel holds one value per cell (and sample), per sample when it holds
   one value per sample, else its mean. The result is divided by the white
   level minus the black level, so 0..1 spans black to white.
4. CFA data becomes a colour image of one pixel per CFA cell (half size for a
   2 x 2 pattern): each colour of the pattern is the mean of its sites in the
   cell. A pattern that is not made of red, green and blue gives a grey
   image of the cell means. Linear raw data keeps its size and shows its
   first three samples as red, green and blue (one sample: grey).
5. Colour images are white balanced by dividing by the as-shot neutral.
6. Values are clipped to 0..1 and given a display gamma of 1/2.2, 8 bits.
"""

from __future__ import annotations

import struct
import zlib
import numpy as np
from numpy.typing import NDArray

from .summary import CFA, Record

GAMMA = 1 / 2.2


def _active(raw: NDArray[np.uint16], d: Record) -> NDArray[np.uint16]:
    """The raw image cut to the active area, when the area fits the image."""
    if not d["has_active_area"]:
        return raw
    top, left, bottom, right = d["active_area"]
    if 0 <= top < bottom <= raw.shape[0] and 0 <= left < right <= raw.shape[1]:
        return raw[top:bottom, left:right]
    return raw


def _black(d: Record, height: int, width: int, spp: int) -> NDArray[np.float32]:
    """The black level of every sample, shape (height, width, spp) or
    broadcastable to it."""
    levels = np.asarray(d["black_level"], dtype=np.float32)
    rows = max(d["black_level_repeat_rows"], 1)
    cols = max(d["black_level_repeat_cols"], 1)
    if levels.size == 0:
        return np.zeros((1, 1, 1), np.float32)
    if levels.size == rows * cols * spp:
        cell = levels.reshape(rows, cols, spp)
        reps = (-(-height // rows), -(-width // cols), 1)
        return np.tile(cell, reps)[:height, :width]
    if levels.size == spp:
        return levels.reshape(1, 1, spp)
    return np.full((1, 1, 1), levels.mean(), np.float32)


def _white(d: Record, spp: int) -> NDArray[np.float32]:
    """The white level of each sample, shape (1, 1, spp)."""
    per_sample = d["white_level_per_sample"]
    if per_sample is not None and len(per_sample) == spp:
        levels = [float(v) for v in per_sample]
    else:
        white = d["white_level"]
        if not white:
            bits = d["bits_per_sample"]
            white = (1 << bits) - 1 if 0 < bits <= 16 else 65535
        levels = [float(white)] * spp
    return np.asarray(levels, np.float32).reshape(1, 1, spp)


def normalized(d: Record) -> NDArray[np.float32]:
    """Steps 1 to 3: the active area as float32 (H, W, S), black at 0 and
    white at 1."""
    raw = _active(d["raw"], d)
    if raw.ndim == 2:
        raw = raw[:, :, np.newaxis]
    height, width, spp = raw.shape
    table = d["linearization_table"]
    if table:
        lut = np.asarray(table, np.float32)
        data = lut[np.minimum(raw, len(table) - 1)]
    else:
        data = raw.astype(np.float32)
    black = _black(d, height, width, spp)
    span = np.maximum(_white(d, spp) - black, 1.0)
    result: NDArray[np.float32] = (data - black) / span
    return result


def _cfa_colour(data: NDArray[np.float32], d: Record) -> NDArray[np.float32] | None:
    """Step 4 for CFA data: (H / rows, W / cols, 3) from (H, W), or None
    when the pattern is not one of red, green and blue."""
    rows, cols = d["cfa_repeat_rows"], d["cfa_repeat_cols"]
    pattern = np.asarray(d["cfa_pattern"], np.int64)
    if rows < 1 or cols < 1 or pattern.size != rows * cols:
        return None
    cell = pattern.reshape(rows, cols)
    if not set(pattern.tolist()) == {0, 1, 2}:
        return None
    h, w = data.shape[0] // rows, data.shape[1] // cols
    cells = data[:h * rows, :w * cols].reshape(h, rows, w, cols)
    rgb = np.zeros((h, w, 3), np.float32)
    for colour in range(3):
        ys, xs = np.nonzero(cell == colour)
        rgb[:, :, colour] = cells[:, ys, :, xs].mean(axis=0)
    return rgb


def _cell_means(data: NDArray[np.float32], d: Record) -> NDArray[np.float32]:
    """Step 4 for a CFA pattern of other colours: the mean of each cell."""
    rows, cols = max(d["cfa_repeat_rows"], 1), max(d["cfa_repeat_cols"], 1)
    h, w = data.shape[0] // rows, data.shape[1] // cols
    means: NDArray[np.float32] = data[:h * rows, :w * cols].reshape(h, rows, w, cols).mean(
        axis=(1, 3), dtype=np.float32)
    return means


def render(d: Record) -> NDArray[np.uint8]:
    """The quick-look picture of a dng.load dictionary, (H, W, 3) uint8.
    Raises ValueError when there is nothing to draw."""
    data = normalized(d)
    rgb: NDArray[np.float32] | None = None
    if d["photometric_interpretation"] == CFA and data.shape[2] == 1:
        rgb = _cfa_colour(data[:, :, 0], d)
        if rgb is None:
            grey = _cell_means(data[:, :, 0], d)
    elif data.shape[2] >= 3:
        rgb = data[:, :, :3]
    else:
        grey = data[:, :, 0]
    if rgb is not None:
        neutral = d["as_shot_neutral"]
        if len(neutral) >= 3 and min(neutral[:3]) > 0:
            rgb = np.divide(rgb, np.asarray(neutral[:3], np.float32), dtype=np.float32)
    else:
        rgb = np.repeat(grey[:, :, np.newaxis], 3, axis=2)
    if rgb.shape[0] == 0 or rgb.shape[1] == 0:
        raise ValueError("no picture: the raw image is empty")
    shown = np.clip(rgb, 0.0, 1.0) ** GAMMA * 255.0 + 0.5
    return shown.astype(np.uint8)


def _chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(rgb: NDArray[np.uint8]) -> bytes:
    """An 8-bit RGB PNG of an (H, W, 3) uint8 image: one IDAT chunk, rows
    without filtering."""
    height, width = rgb.shape[:2]
    rows = np.zeros((height, 1 + 3 * width), np.uint8)  # filter byte 0 per row
    rows[:, 1:] = rgb.reshape(height, 3 * width)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)) + _chunk(b"IEND", b""))
