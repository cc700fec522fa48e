"""What the ProfileGainTableMap costs the display render: seconds of
dng._core._render (look, sRGB curve, 16 bits) on a 12 MP stage 3 (4000 x
3000, in planes) with the colour tags of a made LinearRaw file, without and
with a map of Apple's size (12 x 16 points of 257 gains), best of N runs, on
one thread and on the given threads.

usage: python bench/bench_gain_table_map.py [--runs N] [--threads T]
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import dngbuild  # noqa: E402
from dng import _core  # noqa: E402


def made(folder: Path, with_map: bool) -> Path:
    raw = np.full((16, 16, 3), 20000, np.uint16)
    tags = {}
    if with_map:
        v, h, t = np.meshgrid(np.linspace(0, 1, 12), np.linspace(0, 1, 16),
                              np.linspace(0, 1, 257), indexing="ij")
        gains = 1.0 + 1.5 * (1 - t) * (0.8 + 0.2 * np.sin(4 * v + 3 * h))
        data = dngbuild.gain_table_map(gains, weights=(0.07, 0.25, 0.03, 0.0, 0.35))
        tags[52525] = dngbuild.Entry(52525, dngbuild.UNDEFINED, data)
    path = folder / f"map-{with_map}.dng"
    path.write_bytes(dngbuild.make_dng(raw, raw_tags=tags))
    return path


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    rng = np.random.default_rng(3)
    stage3 = rng.random((3000, 4000, 3), dtype=np.float32) * 0.8
    options = {"look": True, "transfer": True, "bits": 16, "crop": False}
    with tempfile.TemporaryDirectory() as tmp:
        plain, mapped = made(Path(tmp), False), made(Path(tmp), True)
        for threads in sorted({1, args.threads}):
            a = _core._render_seconds(stage3, plain, options, args.runs, threads)
            b = _core._render_seconds(stage3, mapped, options, args.runs, threads)
            print(f"threads {threads}: without map {a:.3f} s, with map {b:.3f} s, "
                  f"map costs {100 * (b - a) / a:.1f}% of the render")


if __name__ == "__main__":
    main()
