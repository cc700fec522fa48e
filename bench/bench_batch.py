"""Many files: dng.load_many against a plain loop of dng.load.

Builds (once, cached in build/bench/batch/) a few 12 MP CFA files with
lossless JPEG tiles, then reads a list of N sources cycling over them, in a
fresh child process per run so that each peak RSS is its own:

- a loop of dng.load(path, threads=1)
- dng.load_many(paths, workers=W) for W = 1, 2, ... os.cpu_count()

and prints files/s, MB/s of file data, and how far the peak RSS rose above
the process after its first load (the bound of load_many is about
workers + 2 decoded images).

usage: python bench/bench_batch.py [--files N] [--distinct K]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "bench"))

from bench_load import scene  # noqa: E402
from dngbuild import make_dng  # noqa: E402

CACHE = ROOT / "build" / "bench" / "batch"
HEIGHT, WIDTH = 3000, 4000

CHILD = """
import os, resource, sys, time
import dng
mode, workers, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
dng.load(paths[0], threads=1)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
if mode == "loop":
    for path in paths:
        d = dng.load(path, threads=1)
        del d
else:
    for d in dng.load_many(paths, workers=workers):
        del d
seconds = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(seconds, (after - before) * 1024)
"""


def files(distinct: int) -> list[Path]:
    CACHE.mkdir(parents=True, exist_ok=True)
    paths = []
    for index in range(distinct):
        path = CACHE / f"cfa12-ljpeg-{index}.dng"
        if not path.exists():
            raw = scene(HEIGHT, WIDTH, 14, seed=index)
            path.write_bytes(make_dng(raw, bits_per_sample=16, compression=7,
                                      tile_size=(256, 256), layout="nf2"))
        paths.append(path)
    return paths


def run(mode: str, workers: int, sources: list[str]) -> tuple[float, int]:
    proc = subprocess.run([sys.executable, "-c", CHILD, mode, str(workers), *sources],
                          capture_output=True, text=True, check=True)
    seconds, growth = proc.stdout.split()
    return float(seconds), int(growth)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--distinct", type=int, default=8)
    args = parser.parse_args()
    distinct = files(args.distinct)
    sources = [str(distinct[i % len(distinct)]) for i in range(args.files)]
    total_bytes = sum(os.path.getsize(s) for s in sources)
    image_mb = HEIGHT * WIDTH * 2 / 1e6
    print(f"{args.files} sources over {len(distinct)} files of {WIDTH}x{HEIGHT} CFA, LJPEG "
          f"256x256 tiles ({total_bytes / args.files / 1e6:.1f} MB each, {image_mb:.0f} MB "
          f"decoded); {os.cpu_count()} cores")
    print(f"{'run':<24}{'files/s':>10}{'MB/s':>10}{'peak RSS rise':>16}")
    runs = [("loop of dng.load", "loop", 1)]
    runs += [(f"load_many workers={w}", "many", w) for w in range(1, (os.cpu_count() or 1) + 1)]
    for label, mode, workers in runs:
        seconds, growth = run(mode, workers, sources)
        print(f"{label:<24}{args.files / seconds:>10.1f}{total_bytes / seconds / 1e6:>10.0f}"
              f"{growth / 1e6:>11.0f} MB ({growth / 1e6 / image_mb:.1f} images)")


if __name__ == "__main__":
    main()
