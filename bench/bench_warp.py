"""The warp (WarpRectilinear / WarpRectilinear2 in OpcodeList3) on its own:
the GoPro Fusion sample's stage 3 less its stage 2 (its OpcodeList3 holds
the warp alone), best of a few runs, on all cores and on one.

    python bench/bench_warp.py [--file PATH] [--repeat N]
"""

from __future__ import annotations

import argparse
import os
import time
from pathlib import Path

import dng

SHARED = Path(__file__).resolve().parents[2] / "shared"
FUSION = SHARED / "dng-samples" / "gopro-fusion-sdk-cfa-ljpeg-tiled-240x288.dng"


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", type=Path, default=FUSION)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"{args.file.name}; {os.cpu_count()} cores")
    for threads in (None, 1):
        label = "all cores" if threads is None else "1 thread"
        two = best(lambda: dng.develop(args.file, stage=2, threads=threads), args.repeat)
        three = best(lambda: dng.develop(args.file, stage=3, threads=threads), args.repeat)
        print(f"{label:>9}: stage 2 {two * 1e3:7.1f} ms, stage 3 {three * 1e3:7.1f} ms, "
              f"warp {(three - two) * 1e3:7.1f} ms")


if __name__ == "__main__":
    main()
