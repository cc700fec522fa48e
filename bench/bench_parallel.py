"""Batch speed of dng: several cores per file, several files per process,
no copy. Prints each target's figures and ratio, best of N, in one run.

- 20 MP lossless JPEG CFA: dng.load_raw (default threads) against
  _dng.load_dng_raw_only and tifffile+imagecodecs at its default threads.
- ThreadPoolExecutor(2) over 20 files with dng.load(threads=1) against a
  serial loop of the same calls (the lock released), and both with the
  default threads.
- 20 MP uncompressed 16-bit: dng.load_raw from the path (pread into the
  array) and from an mmap of the file, against numpy.fromfile of the strip's
  bytes and tifffile.
- 48 MP JPEG XL LinearRaw 3 x 10-bit (lossless): dng.load_raw against
  tifffile+imagecodecs at its default threads.
- Peak resident memory of one dng.load_raw of the 20 MP file, in a child,
  above the child's baseline, against the image's bytes.
- Files per second against threads for each reader (--plot PNG).

usage: python bench/bench_parallel.py [--runs N] [--plot docs/threads.png] [--skip-jxl]
"""

from __future__ import annotations

import argparse
import mmap
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "bench"))

import _dng  # noqa: E402
import dng  # noqa: E402
from bench_load import CACHE, bench_file, best_time, read_numpy  # noqa: E402


def tifffile_raw(path: Path, maxworkers: int | None = None) -> np.ndarray:
    import tifffile
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0].pages[0] if tif.pages[0].pages else tif.pages[0]
        return page.asarray(maxworkers=maxworkers)


def line(label: str, seconds: float, samples: int, versus: float | None = None,
         name: str = "dng") -> None:
    ratio = f"   {name} is {seconds / versus:5.2f}x as fast" if versus else ""
    print(f"  {label:<44}{seconds * 1e3:9.1f} ms {samples / seconds / 1e6:8.1f} Msamples/s{ratio}")


def ljpeg_target(runs: int) -> None:
    path = bench_file("cfa20-ljpeg-p1")
    ours = dng.load_raw(path)
    assert np.array_equal(ours, _dng.load_dng_raw_only(str(path)))
    assert np.array_equal(ours, tifffile_raw(path))
    n = ours.size
    print(f"\n20 MP lossless JPEG CFA ({path.stat().st_size / 1e6:.0f} MB), pixels equal")
    t = best_time(lambda: dng.load_raw(path), runs)
    line("dng.load_raw (threads=None)", t, n)
    line("dng.load_raw (threads=1)", best_time(lambda: dng.load_raw(path, threads=1), runs), n)
    t_dng = best_time(lambda: _dng.load_dng_raw_only(str(path)), runs)
    line("_dng.load_dng_raw_only", t_dng, n)
    print(f"    dng is {t_dng / t:.2f}x as fast as _dng (target 1.8x)")
    t_tf = best_time(lambda: tifffile_raw(path), runs)
    line("tifffile+imagecodecs (default threads)", t_tf, n)
    print(f"    dng is {t_tf / t:.2f}x as fast as tifffile (target 3x)")


def many_files_target(runs: int) -> None:
    source = bench_file("cfa20-ljpeg-p1")
    folder = CACHE / "twenty"
    folder.mkdir(exist_ok=True)
    paths = []
    for i in range(20):
        p = folder / f"copy{i:02d}.dng"
        if not p.exists():
            shutil.copyfile(source, p)
        paths.append(p)
    print("\n20 files of 20 MP lossless JPEG, dng.load")
    for threads, label in ((1, "threads=1"), (None, "threads=None")):
        serial = best_time(lambda: [dng.load(p, threads=threads) for p in paths], max(1, runs // 3))
        with ThreadPoolExecutor(2) as pool:
            pooled = best_time(lambda: list(pool.map(lambda p: dng.load(p, threads=threads), paths)),
                               max(1, runs // 3))
        print(f"  {label:<13} serial loop {20 / serial:6.2f} files/s, ThreadPoolExecutor(2) "
              f"{20 / pooled:6.2f} files/s: {serial / pooled:.2f}x (target 1.8x for threads=1)")


def uncompressed_target(runs: int) -> None:
    path = bench_file("cfa20-uncompressed")
    ours = dng.load_raw(path)
    assert np.array_equal(ours.ravel(), read_numpy(path))
    n = ours.size
    print(f"\n20 MP uncompressed 16-bit ({path.stat().st_size / 1e6:.0f} MB), pixels equal")
    t = best_time(lambda: dng.load_raw(path), runs)
    line("dng.load_raw (path: pread into the array)", t, n)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        line("dng.load_raw (mmap of the file)", best_time(lambda: dng.load_raw(m), runs), n)
    t_np = best_time(lambda: read_numpy(path), runs)
    line("numpy.fromfile of the strip", t_np, n)
    print(f"    dng takes {t / t_np:.2f}x numpy.fromfile's time (target <= 1.15x)")
    t_tf = best_time(lambda: tifffile_raw(path), runs)
    line("tifffile+imagecodecs", t_tf, n)
    line("_dng.load_dng_raw_only", best_time(lambda: _dng.load_dng_raw_only(str(path)), runs), n)
    print(f"    dng is {t_tf / t:.2f}x as fast as tifffile (target > 1x)")


def jxl_file() -> Path:
    path = CACHE / "linear48-jxl10.dng"
    if not path.exists():
        import jxlbuild
        print("  building the 48 MP JPEG XL file (about half a minute)", flush=True)
        data, _ = jxlbuild.bench_dng()
        path.write_bytes(data)
    return path


def jxl_target(runs: int) -> None:
    path = jxl_file()
    ours = dng.load_raw(path)
    assert np.array_equal(ours, tifffile_raw(path))
    n = ours.size
    print(f"\n48 MP JPEG XL LinearRaw 3 x 10-bit lossless ({path.stat().st_size / 1e6:.0f} MB), "
          "pixels equal")
    runs = max(1, runs // 3)
    t = best_time(lambda: dng.load_raw(path), runs)
    line("dng.load_raw (threads=None)", t, n)
    t_tf = best_time(lambda: tifffile_raw(path), runs)
    line("tifffile+imagecodecs (default threads)", t_tf, n)
    print(f"    dng is {t_tf / t:.2f}x as fast as tifffile (target 1.3x)")


# The peak from /proc (VmHWM, of this address space): getrusage's
# ru_maxrss keeps the parent's peak across exec.
CHILD = """
import sys
import numpy
import dng
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
base = peak()
raw = dng.load_raw(sys.argv[1])
print(base, peak(), raw.nbytes)
"""


def memory_target() -> None:
    print("\nPeak resident memory of one dng.load_raw in a child process")
    for name in ("cfa20-ljpeg-p1", "cfa20-uncompressed"):
        path = bench_file(name)
        out = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True,
                             text=True, check=True).stdout.split()
        base, peak, image = map(int, out)
        print(f"  {name:<22} {(peak - base) / 1e6:7.1f} MB above baseline for a "
              f"{image / 1e6:.1f} MB image: {(peak - base) / image:.2f}x (target <= 1.25x)")


def threads_plot(runs: int, out: Path) -> None:
    path = bench_file("cfa20-ljpeg-p1")
    cores = os.cpu_count() or 1
    counts = list(range(1, max(4, cores) + 1))
    rates: dict[str, list[float]] = {"dng.load_raw(threads=n)": [],
                                     "tifffile asarray(maxworkers=n)": [],
                                     "the _dng module (one thread)": [], "rawpy (one thread)": []}
    import rawpy

    def rawpy_read():
        with rawpy.imread(str(path)) as r:
            return r.raw_image.copy()

    t_dng1 = best_time(lambda: _dng.load_dng_raw_only(str(path)), runs)
    t_rawpy = best_time(rawpy_read, max(1, runs // 2))
    print(f"\nFiles per second against threads (20 MP lossless JPEG, {cores} cores)")
    for n in counts:
        rates["dng.load_raw(threads=n)"].append(1 / best_time(lambda: dng.load_raw(path, threads=n), runs))
        rates["tifffile asarray(maxworkers=n)"].append(1 / best_time(lambda: tifffile_raw(path, n), runs))
        rates["the _dng module (one thread)"].append(1 / t_dng1)
        rates["rawpy (one thread)"].append(1 / t_rawpy)
        print(f"  n={n}: " + ", ".join(f"{k} {v[-1]:.2f}" for k, v in rates.items()))
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("  (matplotlib is not installed: no plot)")
        return
    fig, ax = plt.subplots(figsize=(6.4, 4))
    for label, values in rates.items():
        ax.plot(counts, values, marker="o", label=label)
    ax.axvline(cores, color="grey", linestyle=":", linewidth=1)
    ax.set_xticks(counts)
    ax.set_xlabel("threads")
    ax.set_ylabel("files per second")
    ax.set_title(f"20 MP lossless JPEG DNG, {cores}-core machine")
    ax.set_ylim(bottom=0)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    print(f"  plot written to {out}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--plot", type=Path)
    parser.add_argument("--skip-jxl", action="store_true")
    args = parser.parse_args()
    ljpeg_target(args.runs)
    many_files_target(args.runs)
    uncompressed_target(args.runs)
    if not args.skip_jxl:
        jxl_target(args.runs)
    memory_target()
    if args.plot:
        threads_plot(args.runs, args.plot)


if __name__ == "__main__":
    main()
