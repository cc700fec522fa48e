"""Draws a contact sheet of a dataset made by dng-dataset: every entry's
picture, developed for display (dng.develop with the camera's look and the
sRGB curve, 8 bits), small, in a grid, with its file name; a file that
failed gets a dark red tile with its name, an entry that is stored but does
not develop to a picture (a layout develop does not take) a grey one.
Writes a PNG.

usage: python scripts/contact_sheet.py DATASET OUT.png [--max N]
"""

from __future__ import annotations

import argparse
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import dng
import dng.dataset
from dng_inspect.quicklook import encode_png

TILE_W, TILE_H = 192, 144  # the picture's box in a tile
LABEL = 16  # the rows under it for the name
GAP = 8
SCALE = 2  # the font's pixels are 2 x 2

# A 3 x 5 pixel font: each glyph five rows of three bits, the top row first.
GLYPHS = {
    "A": "010101111101101", "B": "110101110101110", "C": "011100100100011",
    "D": "110101101101110", "E": "111100110100111", "F": "111100110100100",
    "G": "011100101101011", "H": "101101111101101", "I": "111010010010111",
    "J": "001001001101010", "K": "101101110101101", "L": "100100100100111",
    "M": "101111111101101", "N": "110101101101101", "O": "010101101101010",
    "P": "110101110100100", "Q": "010101101110011", "R": "110101110101101",
    "S": "011100010001110", "T": "111010010010010", "U": "101101101101111",
    "V": "101101101101010", "W": "101101111111101", "X": "101101010101101",
    "Y": "101101010010010", "Z": "111001010100111",
    "0": "111101101101111", "1": "010110010010111", "2": "110001010100111",
    "3": "110001010001110", "4": "101101111001001", "5": "111100110001110",
    "6": "011100111101111", "7": "111001010010010", "8": "111101111101111",
    "9": "111101111001110", ".": "000000000000010", "-": "000000111000000",
    "_": "000000000000111", " ": "000000000000000", "?": "110001010000010",
    "(": "001010010010001", ")": "100010010010100", "/": "001001010100100",
}


def text_mask(text: str) -> np.ndarray:
    """The text in the font, upper case, as a boolean mask (5 x 4n, scaled)."""
    columns = []
    for char in text.upper():
        bits = GLYPHS.get(char, GLYPHS["?"])
        glyph = np.array([int(b) for b in bits], bool).reshape(5, 3)
        columns.append(np.pad(glyph, ((0, 0), (0, 1))))
    mask = np.concatenate(columns, axis=1) if columns else np.zeros((5, 0), bool)
    return mask.repeat(SCALE, 0).repeat(SCALE, 1)


def thumbnail(picture: np.ndarray) -> np.ndarray:
    """The picture shrunk to fit the tile's box, by averaging blocks, or a
    small one grown by repeating its pixels."""
    height, width = picture.shape[:2]
    grow = min(TILE_H // height, TILE_W // width)
    if grow > 1:
        return picture.repeat(grow, 0).repeat(grow, 1)
    step = max(1, -(-height // TILE_H), -(-width // TILE_W))
    h, w = height // step, width // step
    blocks = picture[:h * step, :w * step].reshape(h, step, w, step, -1).astype(np.float32)
    return blocks.mean(axis=(1, 3)).round().astype(np.uint8)


def picture(source: str) -> np.ndarray | None:
    try:
        # A picture far larger than its tile is developed at half size: each
        # 2 x 2 cell one pixel, as good for a thumbnail and a few times faster.
        half = dng.read_metadata(source)["width"] >= 4 * TILE_W
        image = dng.develop(source, look=True, transfer=True, bits=8, half=half,
                            threads=1).image
    except (dng.DngError, OSError):
        return None
    if image.size == 0:
        return None
    if image.ndim == 2:
        image = np.repeat(image[..., None], 3, axis=2)
    return thumbnail(image[..., :3])


def draw(sources: list[str], failed: set[str]) -> np.ndarray:
    with ThreadPoolExecutor() as pool:
        pictures = list(pool.map(lambda s: None if s in failed else picture(s), sources))
    columns = min(len(sources), 4) or 1
    rows = -(-len(sources) // columns)
    sheet = np.full((GAP + rows * (TILE_H + LABEL + GAP), GAP + columns * (TILE_W + GAP), 3),
                    32, np.uint8)
    for k, (source, thumb) in enumerate(zip(sources, pictures)):
        top = GAP + (k // columns) * (TILE_H + LABEL + GAP)
        left = GAP + (k % columns) * (TILE_W + GAP)
        if thumb is None:
            stored = source not in failed
            sheet[top:top + TILE_H, left:left + TILE_W] = (72, 72, 72) if stored else (96, 24, 24)
            mask = text_mask("no picture" if stored else "failed")
            y, x = top + (TILE_H - mask.shape[0]) // 2, left + (TILE_W - mask.shape[1]) // 2
            sheet[y:y + mask.shape[0], x:x + mask.shape[1]][mask] = 255
        else:
            y, x = top + (TILE_H - thumb.shape[0]) // 2, left + (TILE_W - thumb.shape[1]) // 2
            sheet[y:y + thumb.shape[0], x:x + thumb.shape[1]] = thumb
        name = os.path.basename(source)
        mask = text_mask(name)[:, :TILE_W]
        y = top + TILE_H + (LABEL - mask.shape[0]) // 2
        sheet[y:y + mask.shape[0], left:left + mask.shape[1]][mask] = 230
    return sheet


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dataset")
    parser.add_argument("png")
    parser.add_argument("--max", type=int, default=48, help="the first N files (default 48)")
    args = parser.parse_args()
    table = dng.dataset.open(args.dataset).table.head(args.max)
    sources = table["source"].tolist()
    failed = set(table.loc[table["array"].isna(), "source"])
    with open(args.png, "wb") as file:
        file.write(encode_png(draw(sources, failed)))


if __name__ == "__main__":
    sys.exit(main())
