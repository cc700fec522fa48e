"""Measures what small hostile files cost: peak memory and time of one
load each, in a child process: _dng.load_dng for the cases both modules
read, dng.load_raw (from a path and from BytesIO, on one and two threads)
for the lossy codings and the rules that only dng has, DngFile.preview()
and dng.develop() for the cases whose cost is there.

    python fuzz/measure_bombs.py [CASE ...]      (default: every case)
    python fuzz/measure_bombs.py --decoders      (what the lossy decoders hold)

Each child runs under an address-space limit (MEMORY_LIMIT), so that a case
that would take more memory than the machine has ends in MemoryError
instead of taking the machine down; such a result says "limit".
The figures go into docs/robustness.md.
"""

from __future__ import annotations

import resource
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import hostile  # noqa: E402
from hostile import (  # noqa: E402
    ljpeg_frame_bomb,
    ljpeg_image_bomb,
    repeated_subifds,
    repeated_tiles,
    uncompressed_bomb,
)

SAMPLES = ROOT.parent / "shared" / "dng-samples"
MEMORY_LIMIT = 12 << 30
TIME_LIMIT = 600


CASES = {
    "sample-ifd0-bomb": lambda: (SAMPLES / "synthetic-oiio-bomb-32000x32000.dng").read_bytes(),
    "subifd-32000x32000-strip-beyond-eof": lambda: uncompressed_bomb(False),
    "subifd-32000x32000-strip-inside": lambda: uncompressed_bomb(True),
    "ljpeg-image-32000x32000-one-tile": ljpeg_image_bomb,
    "ljpeg-frame-16384x16384x1": lambda: ljpeg_frame_bomb(1, 16384),
    "ljpeg-frame-65535x65535x1": lambda: ljpeg_frame_bomb(1),
    "ljpeg-frame-65535x65535x2": lambda: ljpeg_frame_bomb(2),
    "ljpeg-frame-65535x65535x4": lambda: ljpeg_frame_bomb(4),
    "subifds-4000-entries-x-12500": lambda: repeated_subifds(4000, 12500),
    "subifds-40000-entries-x-100000": lambda: repeated_subifds(40000, 100000),
    "tiles-same-tile-x-2000": lambda: repeated_tiles(2000),
    "tiles-same-tile-x-20000": lambda: repeated_tiles(20000),
}

# Read by dng only.
DNG_CASES = {
    "jxl-tile-11584-on-16x16": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.JPEG_XL, (11584, 11584), [hostile.flat_jxl(11584)]),
    "jxl-tile-8192-on-16x16": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.JPEG_XL, (8192, 8192), [hostile.flat_jxl(8192)]),
    "jxl-tile-4096-rgb-on-16x16": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.JPEG_XL, (4096, 4096), [hostile.flat_jxl(4096, 3)], spp=3),
    "jpeg-tile-5792-rgb-on-16x16": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.LOSSY_JPEG, (5792, 5792), [hostile.flat_jpeg(5792, 3)], spp=3),
    "jxl-claiming-65535-in-16-tile": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.JPEG_XL, (16, 16), [hostile.jxl_claiming(65535, 65535)]),
    "jpeg-claiming-65535-in-16-tile": lambda: hostile.lossy_tile_dng(
        16, 16, hostile.LOSSY_JPEG, (16, 16), [hostile.jpeg_claiming(65535, 65535)]),
    "progressive-jpeg-2660-scans": lambda: hostile.lossy_tile_dng(
        2048, 2048, hostile.LOSSY_JPEG, (2048, 2048), [hostile.progressive_jpeg(2048)], spp=3),
    # One flat tile as big as the image: the image itself is the claim.
    **{f"flat-{codec}-tile-{side}{name}": (
        lambda side=side, compression=compression, channels=channels:
        hostile.flat_tile_image(side, compression, channels))
       for side in (8192, 11584, 16384)
       for codec, compression, channels, name in [
           ("jxl", hostile.JPEG_XL, 1, ""), ("jxl", hostile.JPEG_XL, 3, "-rgb"),
           ("jpeg", hostile.LOSSY_JPEG, 3, "-rgb"), ("jpeg", hostile.LOSSY_JPEG, 1, "")]},
    # A 4096 x 4096 image (as much as any file may claim) in one tile of
    # 8190 x 8190 (under 4 x the image): libjxl would decode the whole tile.
    "jxl-tile-8190-on-4096x4096": lambda: hostile.lossy_tile_dng(
        4096, 4096, hostile.JPEG_XL, (8190, 8190), [hostile.flat_jxl(8190)]),
    # Raw images that no strip covers.
    "no-strips-11000x11000": lambda: hostile.uncovered_image(11000),
    "no-strips-8000x8000-bad-rect [develop]": lambda: hostile.uncovered_image(8000, True),
    # A preview directory of 9450 x 9450 whose one JPEG strip is a 16 x 16
    # stream claiming that size: 268 MB of RGB, just under 256 MiB.
    "preview-jpeg-claiming-9450x9450 [preview]": lambda: preview_claiming(9450),
}


def preview_claiming(side: int) -> bytes:
    import dngbuild

    stream = bytearray(hostile.flat_jpeg(16, 3))
    sof = stream.index(b"\xff\xc0")
    struct.pack_into(">HH", stream, sof + 5, side, side)
    tree = dngbuild.dng_ifds(np.zeros((16, 16), np.uint16), thumbnail=False)
    tree.sub_ifds.append(dngbuild.Ifd([
        dngbuild.Entry("NewSubfileType", dngbuild.LONG, 1),
        dngbuild.Entry("ImageWidth", dngbuild.LONG, side),
        dngbuild.Entry("ImageLength", dngbuild.LONG, side),
        dngbuild.Entry("BitsPerSample", dngbuild.SHORT, [8, 8, 8]),
        dngbuild.Entry("Compression", dngbuild.SHORT, 7),
        dngbuild.Entry("PhotometricInterpretation", dngbuild.SHORT, 6),
        dngbuild.Entry("SamplesPerPixel", dngbuild.SHORT, 3),
        dngbuild.Entry("StripOffsets", dngbuild.LONG, dngbuild.Chunks([bytes(stream)])),
        dngbuild.Entry("StripByteCounts", dngbuild.LONG, len(stream)),
    ], sort=True))
    return dngbuild.build(tree)

CHILD = """
import io, resource, sys, time
import _dng, dng
path, how = sys.argv[1], sys.argv[2]
if how != "_dng":
    kind, threads, call = (how.split("-") + ["load_raw"])[:3]
    source = path if kind == "path" else io.BytesIO(open(path, "rb").read())
start = time.perf_counter()
try:
    if how == "_dng":
        _dng.load_dng(path)
    elif call == "preview":
        with dng.DngFile(source) as f:
            f.preview()
    elif call == "develop":
        dng.develop(source)
    else:
        dng.load_raw(source, threads=int(threads))
    outcome = "loaded"
except Exception as e:
    outcome = type(e).__name__ + ": " + str(e)[:90]
seconds = time.perf_counter() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, outcome)
"""


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(path: str, how: str = "_dng") -> tuple[str, float, float]:
    """(outcome, seconds, peak RSS in MB) of one load in a child: `how` is
    "_dng", or "path-<threads>" or "bytesio-<threads>" for dng.load_raw."""
    try:
        out = subprocess.run([sys.executable, "-c", CHILD, path, how], capture_output=True,
                             text=True,
                             preexec_fn=limit_memory, timeout=TIME_LIMIT).stdout
    except subprocess.TimeoutExpired:
        return f"still running after {TIME_LIMIT} s (killed)", TIME_LIMIT, float("nan")
    if not out.strip():
        return "crashed", float("nan"), float("nan")
    seconds, peak, outcome = out.strip().split(" ", 2)
    return outcome, float(seconds), float(peak)


# What the lossy decoders hold while they decode one tile as big as the
# image, over the image's own samples: a child's peak resident memory, read
# every half millisecond while it decodes.
DECODER_CHILD = r"""
import io, sys, threading, time
import dng
data = open(sys.argv[1], "rb").read()
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
before = rss(); peak = [before]; done = [False]
def watch():
    while not done[0]:
        peak[0] = max(peak[0], rss()); time.sleep(0.0005)
watcher = threading.Thread(target=watch); watcher.start()
start = time.perf_counter()
raw = dng.load_raw(io.BytesIO(data))
seconds = time.perf_counter() - start
done[0] = True; watcher.join()
print(seconds, peak[0] - before, raw.nbytes)
"""


def decoder_streams(side: int, channels: int):
    """(name, compression, stream) of noisy and flat frames, lossless and
    lossy, in both codecs (cjpeg for progressive JPEG, where it is)."""
    import shutil

    import imagecodecs

    shape = (side, side) if channels == 1 else (side, side, channels)
    rng = np.random.default_rng(0)
    ramp = np.linspace(0, 190, side).reshape((side, 1) + (1,) * (len(shape) - 2))
    noisy = np.clip(rng.integers(0, 64, shape) + ramp, 0, 255).astype(np.uint8)
    flat = np.zeros(shape, np.uint8)
    yield "jxl lossless", hostile.JPEG_XL, imagecodecs.jpegxl_encode(noisy, lossless=True, effort=1)
    yield "jxl lossless flat", hostile.JPEG_XL, imagecodecs.jpegxl_encode(flat, lossless=True,
                                                                          effort=1)
    yield "jxl distance 1", hostile.JPEG_XL, imagecodecs.jpegxl_encode(noisy, distance=1, effort=3)
    yield "jxl distance 8 flat", hostile.JPEG_XL, imagecodecs.jpegxl_encode(flat, distance=8,
                                                                            effort=3)
    if channels in (1, 3):
        yield "jpeg 4:2:0", hostile.LOSSY_JPEG, imagecodecs.jpeg8_encode(noisy, level=90)
        yield "jpeg 4:4:4", hostile.LOSSY_JPEG, imagecodecs.jpeg8_encode(noisy, level=90,
                                                                         subsampling="444")
        if shutil.which("cjpeg"):
            with tempfile.TemporaryDirectory() as tmp:
                pnm = Path(tmp) / "frame.pnm"
                header = f"P{5 if channels == 1 else 6}\n{side} {side}\n255\n".encode()
                pnm.write_bytes(header + noisy.tobytes())
                progressive = subprocess.run(["cjpeg", "-progressive", "-quality", "90", str(pnm)],
                                             capture_output=True, check=True).stdout
            yield "jpeg progressive", hostile.LOSSY_JPEG, progressive


def measure_decoders() -> None:
    print(f"{'frame':24} {'size':>14} {'seconds':>8} {'held MB':>8} {'image MB':>8} "
          f"{'decoder B/pixel':>15}")
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "frame.dng"
        for side in (2048, 4096):
            for channels in (1, 2, 3, 4):
                for name, compression, stream in decoder_streams(side, channels):
                    path.write_bytes(hostile.lossy_tile_dng(side, side, compression, (side, side),
                                                            [stream], spp=channels))
                    out = subprocess.run([sys.executable, "-c", DECODER_CHILD, str(path)],
                                         capture_output=True, text=True).stdout.split()
                    seconds, held, image = float(out[0]), float(out[1]), float(out[2])
                    print(f"{name:24} {f'{side}x{side}x{channels}':>14} {seconds:8.2f} "
                          f"{held / 1e6:8.0f} {image / 1e6:8.0f} "
                          f"{(held - image) / (side * side):15.1f}", flush=True)


def main() -> None:
    if sys.argv[1:] == ["--decoders"]:
        return measure_decoders()
    names = sys.argv[1:] or list(CASES) + list(DNG_CASES)
    with tempfile.TemporaryDirectory() as tmp:
        base = Path(tmp) / "empty.dng"
        base.write_bytes(b"II*\x00\x08\x00\x00\x00")
        _, _, baseline = run(str(base))
        print(f"(baseline: a child that loads nothing peaks at {baseline:.0f} MB)")
        print(f"{'case':48} {'bytes':>9} {'seconds':>8} {'peak MB':>8}  outcome")
        for name in names:
            data = (CASES.get(name) or DNG_CASES[name])()
            path = Path(tmp) / f"{name}.dng"
            path.write_bytes(data)
            call = name.partition("[")[2].rstrip("]")
            hows = ["_dng"] if name in CASES else [
                f"{kind}-{threads}" + (f"-{call}" if call else "")
                for kind in ("path", "bytesio") for threads in ((1,) if call else (1, 2))]
            for how in hows:
                outcome, seconds, peak = run(str(path), how)
                label = name if how == "_dng" else f"{name} [{how}]"
                print(f"{label:48} {len(data):9} {seconds:8.3f} {peak:8.0f}  {outcome}",
                      flush=True)


if __name__ == "__main__":
    main()
