"""Seeds of the tile targets (jxl_tile, jpeg_tile): one tile's stream behind
the header that fuzz/tile_input.hpp reads (tile size, samples per pixel,
the gap beside the window, BitsPerSample for JPEG XL, the window's cut).

JPEG XL tiles are made by cjxl (libjxl's encoder): lossless and lossy, 1 and
3 channels at 8, 10, 12 and 16 bits, 2 and 4 channels (the extra channel
after grey or RGB), the container format, progressive and modular lossy
coding, a 256 x 256 tile. Lossy JPEG tiles are made by cjpeg (libjpeg's
encoder): baseline, extended (16-bit quantisers), progressive, arithmetic
coded, with restart intervals, grey, YCbCr at 4:2:0 and 4:4:4, RGB; four
components by imagecodecs' libjpeg encoder; and the real tiles of the shared
samples (Camera Raw's 8-bit lossy tiles, a 12-bit extended frame). Each kind
is also cut by an image edge, and a JPEG XL edge tile coded at the window's
size. The pixels are the GoPro sample's sensor data (tests/jxlbuild.py),
noise and ramps when the samples are not there.

    import tile_seeds
    tile_seeds.jxl_seeds() -> {name: bytes}, tile_seeds.jpeg_seeds() -> ...
"""

from __future__ import annotations

import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import numpy as np

import jxlbuild

SAMPLES = jxlbuild.SAMPLES


def header(width: int, length: int, samples: int, bits: int | None = None,
           cut: tuple[int, int] = (0, 0), gap: int = 0) -> bytes:
    """The tile targets' header: tile width and length, samples per pixel
    (1 to 8), samples beside the window on each image row (0 to 31),
    BitsPerSample (jxl_tile only), columns and rows cut off by the image's
    edges."""
    if not 1 <= samples <= 8 or not 0 <= gap <= 31:
        raise ValueError("samples 1 to 8, gap 0 to 31")
    out = struct.pack("<HHB", width, length, (samples - 1) | gap << 3)
    if bits is not None:
        out += bytes([bits])
    return out + struct.pack("<HH", *cut)


def scene(bits: int, height: int, width: int, channels: int) -> np.ndarray:
    """(height, width, channels) uint16 of `bits` bits: the GoPro sample's
    half-size RGB (channels beyond 3 from its mosaic), else a ramp with
    noise."""
    if SAMPLES.is_dir():
        rgb = jxlbuild.linear_raw(bits, (height, width))
        cfa = jxlbuild.cfa_raw(bits, (height, width))
        planes = [rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2], cfa]
        order = {1: [3], 2: [3, 1], 3: [0, 1, 2], 4: [0, 1, 2, 3]}[channels]
        return np.stack([planes[k] for k in order], axis=2).astype(np.uint16)
    rng = np.random.default_rng(bits * 10 + channels)
    top = (1 << bits) - 1
    ramp = np.linspace(0, top * 0.8, width)[None, :, None]
    noise = rng.normal(0, top / 50, (height, width, channels))
    return np.clip(ramp + noise, 0, top).astype(np.uint16)


def netpbm(pixels: np.ndarray, bits: int) -> bytes:
    """PGM or PPM (1 or 3 channels) or PAM (2 or 4: an alpha channel) of
    maxval 2**bits - 1: one byte a sample up to 8 bits, else two."""
    h, w, c = pixels.shape
    top = (1 << bits) - 1
    data = pixels.astype(np.uint8 if bits <= 8 else ">u2").tobytes()
    if c in (1, 3):
        return f"{'P5' if c == 1 else 'P6'}\n{w} {h}\n{top}\n".encode() + data
    tupltype = "GRAYSCALE_ALPHA" if c == 2 else "RGB_ALPHA"
    return (f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {c}\nMAXVAL {top}\n"
            f"TUPLTYPE {tupltype}\nENDHDR\n").encode() + data


def encode(tool: list[str], source: bytes, suffix: str) -> bytes:
    """source (a Netpbm image) through an encoder that takes input and
    output paths (cjxl), or input path and -outfile (cjpeg)."""
    if shutil.which(tool[0]) is None:
        raise RuntimeError(f"{tool[0]} not found")
    with tempfile.TemporaryDirectory() as folder:
        src, dst = Path(folder) / f"in{suffix}", Path(folder) / "out"
        src.write_bytes(source)
        if tool[0] == "cjxl":
            command = [*tool, str(src), str(dst), "--num_threads=0"]
        else:
            command = [*tool, "-outfile", str(dst), str(src)]
        subprocess.run(command, check=True, capture_output=True)
        return dst.read_bytes()


def cjxl(pixels: np.ndarray, bits: int, *options: str) -> bytes:
    """A stream of `bits` bits coding the pixels (effort 3). Some cjxl
    versions take two-byte Netpbm samples on the 16-bit scale whatever the
    maxval (tests/jxlbuild.py): those get them so scaled."""
    if 8 < bits < 16 and jxlbuild._cjxl_reads_full_scale():
        top = (1 << bits) - 1
        pixels = (pixels.astype(np.uint32) * 65535 + top // 2) // top
    suffix = ".pam" if pixels.shape[2] in (2, 4) else ".pnm"
    return encode(["cjxl", "-e", "3", *options], netpbm(pixels, bits), suffix)


def cjpeg(pixels: np.ndarray, *options: str) -> bytes:
    return encode(["cjpeg", *options], netpbm(pixels, 8), ".pnm")


def jxl_seeds() -> dict[str, bytes]:
    seeds = {}
    w, h = 64, 48
    for lossless in (True, False):
        coding = ["-d", "0"] if lossless else ["-d", "1"]
        for channels in (1, 3):
            for bits in (8, 10, 12, 16):
                stream = cjxl(scene(bits, h, w, channels), bits, *coding)
                kind = "lossless" if lossless else "lossy"
                seeds[f"jxl-{kind}-c{channels}-b{bits}"] = header(w, h, channels, bits) + stream
    for channels in (2, 4):
        stream = cjxl(scene(12, h, w, channels), 12, "-d", "0")
        seeds[f"jxl-lossless-c{channels}-b12-extra"] = header(w, h, channels, 12) + stream
    rgb10 = scene(10, h, w, 3)
    seeds["jxl-lossy-c4-b10-extra"] = header(w, h, 4, 10) + cjxl(scene(10, h, w, 4), 10, "-d", "1")
    seeds["jxl-lossless-c3-b10-container"] = (
        header(w, h, 3, 10) + cjxl(rgb10, 10, "-d", "0", "--container=1"))
    seeds["jxl-lossy-c3-b10-progressive"] = header(w, h, 3, 10) + cjxl(rgb10, 10, "-d", "2", "-p")
    seeds["jxl-lossy-c3-b10-modular"] = header(w, h, 3, 10) + cjxl(rgb10, 10, "-d", "1", "-m", "1")
    # An edge tile: the stream codes the whole tile, or only the part in the
    # image; in a 16-bit file (BitsPerSample above the stream's depth).
    whole = cjxl(rgb10, 10, "-d", "0")
    seeds["jxl-lossless-c3-b16-edge-window"] = header(w, h, 3, 16, cut=(24, 18), gap=5) + whole
    seeds["jxl-lossless-c3-b12-edge-coded"] = (
        header(w, h, 3, 12, cut=(24, 18), gap=3) + cjxl(rgb10[:30, :40], 10, "-d", "0"))
    big = scene(12, 256, 256, 3)
    seeds["jxl-lossless-c3-b12-256"] = header(256, 256, 3, 12) + cjxl(big, 12, "-d", "0")
    seeds["jxl-lossy-c3-b12-256"] = header(256, 256, 3, 12) + cjxl(big, 12, "-d", "1")
    return seeds


def jpeg_seeds() -> dict[str, bytes]:
    import imagecodecs

    seeds = {}
    w, h = 64, 48
    grey, rgb = scene(8, h, w, 1), scene(8, h, w, 3)
    kinds = {
        "baseline": ["-baseline", "-quality", "90"],
        "extended": ["-quality", "5"],  # quantisers above 255: SOF1
        "progressive": ["-progressive", "-quality", "90"],
        "arithmetic": ["-arithmetic", "-quality", "90"],
        "progressive-arithmetic": ["-progressive", "-arithmetic"],
        "restart": ["-baseline", "-restart", "1"],
        "optimized": ["-optimize", "-quality", "75"],
    }
    for kind, options in kinds.items():
        seeds[f"jpeg-{kind}-c1"] = header(w, h, 1) + cjpeg(grey, *options)
        seeds[f"jpeg-{kind}-c3"] = header(w, h, 3) + cjpeg(rgb, *options)
    seeds["jpeg-baseline-c3-444"] = header(w, h, 3) + cjpeg(rgb, "-sample", "1x1", "-quality", "95")
    seeds["jpeg-baseline-c3-rgb"] = header(w, h, 3) + cjpeg(rgb, "-rgb", "-quality", "95")
    seeds["jpeg-baseline-c4"] = header(w, h, 4) + imagecodecs.jpeg8_encode(
        scene(8, h, w, 4).astype(np.uint8), level=90)
    seeds["jpeg-baseline-c3-edge-window"] = header(w, h, 3, cut=(20, 17), gap=7) + cjpeg(rgb)
    seeds["jpeg-progressive-c1-edge-window"] = (
        header(w, h, 1, cut=(63, 47), gap=1) + cjpeg(grey, "-progressive"))
    big = scene(8, 256, 256, 3)
    seeds["jpeg-baseline-c3-256"] = header(256, 256, 3) + cjpeg(big, "-quality", "90")
    seeds |= sample_jpeg_tiles()
    return seeds


def sample_jpeg_tiles() -> dict[str, bytes]:
    """The smallest DCT tile of each shared sample that has them, behind a
    header of its directory's tile size and samples."""
    import tifffile

    tiles = {}
    for path in sorted(SAMPLES.glob("*.dng")):
        with tifffile.TiffFile(str(path)) as tif:
            pages = [tif.pages.first, *(tif.pages.first.pages or [])]
            size = path.stat().st_size
            with path.open("rb") as f:
                for k, page in enumerate(pages):
                    if page.compression not in (7, 34892) or not page.is_tiled:
                        continue
                    if page.tags.get(254) is None or page.tags[254].value & 1:
                        continue  # previews
                    pieces = [(o, c) for o, c in zip(page.dataoffsets, page.databytecounts)
                              if o + c <= size and c > 0]
                    if not pieces:
                        continue
                    offset, count = min(pieces, key=lambda p: p[1])
                    f.seek(offset)
                    tile = f.read(count)
                    if tile[:2] != b"\xff\xd8" or b"\xff\xc3" in tile[:64]:
                        continue  # lossless JPEG
                    head = header(page.tilewidth, page.tilelength, page.samplesperpixel)
                    tiles[f"sample-{path.stem}-ifd{k}"] = head + tile
    return tiles
