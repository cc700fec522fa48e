"""Measures what small hostile files cost: peak memory and time of one
load each, in a child process: _dng.load_dng for the cases both modules
read, dng.load_raw (from a path and from BytesIO, on one and two threads)
for the lossy codings that only dng reads.

    python fuzz/measure_bombs.py [CASE ...]      (default: every case)

Each child runs under an address-space limit (MEMORY_LIMIT), so that a case
that would take more memory than the machine has ends in MemoryError
instead of taking the machine down; such a result says "limit".
The figures go into docs/robustness.md.
"""

from __future__ import annotations

import resource
import subprocess
import sys
import tempfile
from pathlib import Path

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
}

CHILD = """
import io, resource, sys, time
import _dng, dng
path, how = sys.argv[1], sys.argv[2]
if how != "_dng":
    kind, threads = how.split("-")
    source = path if kind == "path" else io.BytesIO(open(path, "rb").read())
start = time.perf_counter()
try:
    if how == "_dng":
        _dng.load_dng(path)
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


def main() -> None:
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
            hows = ["_dng"] if name in CASES else [
                f"{kind}-{threads}" for kind in ("path", "bytesio") for threads in (1, 2)]
            for how in hows:
                outcome, seconds, peak = run(str(path), how)
                label = name if how == "_dng" else f"{name} [{how}]"
                print(f"{label:48} {len(data):9} {seconds:8.3f} {peak:8.0f}  {outcome}",
                      flush=True)


if __name__ == "__main__":
    main()
