"""Load speed of _dng.load_dng_raw_only against independent readers.

Builds (once, cached in build/bench/) large DNG files of the layouts that
matter, then times, in one run on the same machine and single-threaded:

- _dng.load_dng_raw_only(path)
- rawpy (LibRaw): imread(path).raw_image, copied out
- tifffile with imagecodecs: the raw SubIFD's asarray(maxworkers=1)
- for the uncompressed file: numpy.fromfile of the strip's bytes (plus a
  byte swap where the file's order is not the machine's)

and prints megasamples per second, best of N runs, with the ratios. Every
peer's array is compared with ours first; a peer that disagrees is reported
and not timed.

First, the per-file overhead: what a call costs beyond its pixels, on a
16 x 16 uncompressed file (dng.load_raw, dng.load, dng.read_metadata and
_dng.load_dng_raw_only for reference), microseconds a call, the best of N
batches of many calls. --against PYTHON times the same calls in another
interpreter too (the venv of another build, say an older commit's), in
turns with this one, so that both figures come from the same machine state;
pin the run to a core (taskset -c N) for steadier figures.

usage: python bench/bench_load.py [--runs N] [--only NAME] [--overhead]
                                  [--against PYTHON ...]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import _dng  # noqa: E402
from dngbuild import make_dng  # noqa: E402
from timing import best  # noqa: E402

CACHE = ROOT / "build" / "bench"


def scene(height: int, width: int, bits: int, channels: int = 1, seed: int = 1) -> np.ndarray:
    """Sensor-like data: smooth structure, per-channel gains and shot noise,
    so the entropy coder sees realistic differences."""
    rng = np.random.default_rng(seed)
    y = np.linspace(0, 1, height, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, width, dtype=np.float32)[None, :]
    base = 0.15 + 0.35 * (1 + np.sin(9 * x + 4 * y) * np.cos(7 * y - 3 * x)) * (0.4 + 0.6 * x)
    top = (1 << bits) - 1
    if channels == 1:
        gain = np.array([[0.5, 1.0], [1.0, 0.65]], np.float32)
        img = base * top * 0.8 * np.tile(gain, (height // 2 + 1, width // 2 + 1))[:height, :width]
    else:
        img = base[..., None] * top * 0.8 * np.array([0.6, 1.0, 0.75][:channels], np.float32)
    img += rng.normal(0, 1, img.shape).astype(np.float32) * np.sqrt(img + 16)
    return np.clip(img + 0.02 * top, 0, top).astype(np.uint16)


# name: (description, builder of the file's bytes)
FILES = {
    "cfa20-ljpeg-p1": ("20 MP CFA, LJPEG 256x256 tiles as 2 components, predictor 1",
                       lambda: make_dng(scene(3648, 5472, 14), bits_per_sample=16, compression=7,
                                        tile_size=(256, 256), layout="nf2", predictor=1)),
    "cfa20-ljpeg-p6": ("20 MP CFA, LJPEG 256x256 tiles as 2 components, predictor 6",
                       lambda: make_dng(scene(3648, 5472, 14), bits_per_sample=16, compression=7,
                                        tile_size=(256, 256), layout="nf2", predictor=6)),
    "linear12-ljpeg-p7": ("12 MP LinearRaw x3, 12-bit LJPEG 504x378 tiles, predictor 7",
                          lambda: make_dng(scene(3024, 4032, 12, channels=3), bits_per_sample=12,
                                           compression=7, tile_size=(504, 378), predictor=7)),
    "cfa20-uncompressed": ("20 MP CFA, uncompressed 16-bit strip",
                           lambda: make_dng(scene(3648, 5472, 14), bits_per_sample=16,
                                            compression=1)),
}


# The file of the per-file overhead: pixels cost next to nothing.
TINY = ("tiny-16x16", lambda: make_dng(np.arange(256, dtype=np.uint16).reshape(16, 16),
                                       bits_per_sample=16, compression=1))
OVERHEAD_CALLS = 2000


def overhead(path: Path, runs: int) -> dict[str, float]:
    """Microseconds a call of each reader on `path`: the best of `runs`
    batches of OVERHEAD_CALLS calls, after one batch to warm up."""
    import dng
    name = str(path)
    calls = {"dng.load_raw": lambda: dng.load_raw(name),
             "dng.load": lambda: dng.load(name),
             "dng.read_metadata": lambda: dng.read_metadata(name),
             "_dng.load_dng_raw_only": lambda: _dng.load_dng_raw_only(name)}

    def batch(fn) -> None:
        for _ in range(OVERHEAD_CALLS):
            fn()

    return {label: best_time(lambda: batch(fn), runs) / OVERHEAD_CALLS * 1e6
            for label, fn in calls.items()}


def print_overhead(runs: int, against: list[str]) -> None:
    path = CACHE / f"{TINY[0]}.dng"
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        path.write_bytes(TINY[1]())
    builds = {"this build": None, **{python: python for python in against}}
    figures: dict[str, list[dict[str, float]]] = {b: [] for b in builds}
    # In turns, a few rounds: each build's best over the rounds.
    for _ in range(3 if against else 1):
        for build, python in builds.items():
            if python is None:
                figures[build].append(overhead(path, runs))
            else:
                out = subprocess.run([python, __file__, "--overhead-json", str(path),
                                      "--runs", str(runs)], check=True, capture_output=True,
                                     text=True).stdout
                figures[build].append(json.loads(out))
    print(f"\nper-file overhead: {TINY[0]} uncompressed, {path.stat().st_size} bytes, "
          f"best of {runs} x {OVERHEAD_CALLS} calls, us a call")
    labels = list(figures["this build"][0])
    for label in labels:
        row = "".join(f"{min(r[label] for r in rounds):9.1f} {build}"
                      for build, rounds in figures.items())
        print(f"  {label:<24}{row}")


def bench_file(name: str) -> Path:
    path = CACHE / f"{name}.dng"
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        t = time.perf_counter()
        path.write_bytes(FILES[name][1]())
        print(f"  built {path.name} in {time.perf_counter() - t:.1f} s", flush=True)
    return path


def best_time(fn, runs: int) -> float:
    fn()  # warm the page cache and first-call costs
    return best(fn, runs)


def read_rawpy(path: Path) -> np.ndarray:
    import rawpy
    with rawpy.imread(str(path)) as r:
        return r.raw_image.copy()


def read_tifffile(path: Path) -> np.ndarray:
    import tifffile
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0].pages[0]  # the raw SubIFD
        return page.asarray(maxworkers=1)


def read_numpy(path: Path) -> np.ndarray:
    import tifffile
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0].pages[0]
        offset, count = page.dataoffsets[0], page.databytecounts[0]
        order = tif.byteorder
    a = np.fromfile(path, dtype=order + "u2", count=count // 2, offset=offset)
    return a if order == "=" or np.dtype(order + "u2").isnative else a.byteswap()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", choices=list(FILES))
    parser.add_argument("--overhead", action="store_true", help="only the per-file overhead")
    parser.add_argument("--against", action="append", default=[], metavar="PYTHON",
                        help="also time the overhead in this interpreter (another build's venv)")
    parser.add_argument("--overhead-json", metavar="PATH", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.overhead_json:  # one round for --against, from the other interpreter
        print(json.dumps(overhead(Path(args.overhead_json), args.runs)))
        return
    if not args.only:
        print_overhead(args.runs, args.against)
    if args.overhead:
        return
    for name in [args.only] if args.only else FILES:
        desc = FILES[name][0]
        path = bench_file(name)
        ours = _dng.load_dng_raw_only(str(path))
        samples = ours.size
        t_ours = best_time(lambda: _dng.load_dng_raw_only(str(path)), args.runs)
        print(f"\n{name}: {desc}\n  {path.stat().st_size / 1e6:.1f} MB, {samples / 1e6:.1f} Msamples")
        print(f"  {'_dng':<22}{t_ours * 1e3:9.1f} ms {samples / t_ours / 1e6:9.1f} Msamples/s")
        peers = {"rawpy (LibRaw)": read_rawpy, "tifffile+imagecodecs": read_tifffile}
        if name.endswith("uncompressed"):
            peers["numpy.fromfile"] = read_numpy
        for peer, read in peers.items():
            try:
                theirs = read(path)
            except Exception as e:  # a peer that cannot read the layout
                print(f"  {peer:<22} cannot read it: {type(e).__name__}: {e}")
                continue
            if theirs.ndim == 3 and ours.ndim == 3:
                theirs = theirs[..., :ours.shape[2]]  # LibRaw pads LinearRaw to 4 channels
            if theirs.size != ours.size or not np.array_equal(theirs.reshape(ours.shape), ours):
                print(f"  {peer:<22} decodes different samples; not timed")
                continue
            t = best_time(lambda: read(path), args.runs)
            print(f"  {peer:<22}{t * 1e3:9.1f} ms {samples / t / 1e6:9.1f} Msamples/s"
                  f"   _dng is {t / t_ours:5.2f}x as fast")


if __name__ == "__main__":
    main()
