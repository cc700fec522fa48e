"""Developing a raw file: dng.develop against rawpy.postprocess() and the
reference tool, on the same file in one run.

For the 12 MP HERO6 sample (lossless JPEG tiles, CFA) it prints the best of
a few runs of
- dng.develop to each stage (1, 2, 3 and the final image), with the
  megapixels per second of each stage's own work (the difference between
  successive stages), on all cores and on one;
- the picture a person looks at, develop(look=True, transfer=True, bits=8),
  and its 16-bit form, against the linear final image;
- rawpy's postprocess() with its default settings (LibRaw: AHD demosaic,
  8-bit sRGB), from opening the file;
- the reference tool rendering its 16-bit sRGB TIFF (`dng_validate -16
  -tif`), which also writes the file;
- half-size development (`half=True`) against the full develop of the same
  file, linear and for display, and the copies that are gone: stage 1 and
  `load_raw` of the 12 MP uncompressed sample against `numpy.fromfile` of
  the same bytes (half_size_and_copies).

    taskset -c 0,1 python bench/bench_develop.py [--file PATH] [--repeat N]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import dng
from timing import best

SHARED = Path(__file__).resolve().parents[2] / "shared"
HERO6 = SHARED / "dng-samples" / "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"
UNCOMPRESSED = SHARED / "dng-samples" / "gopro-hero6-sdk-cfa-uncompressed-16bit-subifd.dng"
VALIDATE = SHARED / "tools" / "dng_validate"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", type=Path, default=HERO6)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    path = args.file
    metadata = dng.read_metadata(path)
    megapixels = metadata["width"] * metadata["height"] / 1e6
    # The cores this process may run on (taskset), not those of the machine.
    print(f"{path.name}: {megapixels:.1f} MP; {len(os.sched_getaffinity(0))} cores")

    results: dict[str, float] = {}
    for threads in (None, 1):
        label = "all cores" if threads is None else "1 thread"
        previous = 0.0
        for stage in (1, 2, 3, "final"):
            seconds = best(lambda: dng.develop(path, stage=stage, threads=threads), args.repeat)
            own = seconds - previous
            previous = seconds
            rate = megapixels / own if own > 0 else float("inf")
            print(f"  develop stage={stage!s:<6} {label:<10} {seconds * 1e3:8.1f} ms "
                  f"(this stage {own * 1e3:6.1f} ms, {rate:7.1f} MP/s)")
            if threads is None:
                results[str(stage)] = seconds

    final = results["final"]
    # The look (profile tables, exposure ramp, tone curve), the sRGB curve
    # and integer samples: what dng-inspect --png and the contact sheets show.
    display = {"display bits=8": dict(look=True, transfer=True, bits=8),
               "display bits=16": dict(look=True, transfer=True, bits=16)}
    for name, options in display.items():
        seconds = best(lambda: dng.develop(path, **options), args.repeat)
        results[name] = seconds
        own = seconds - results["3"]
        rate = megapixels / own if own > 0 else float("inf")
        print(f"  develop {name:<16} all cores  {seconds * 1e3:8.1f} ms "
              f"(render {own * 1e3:6.1f} ms, {rate:7.1f} MP/s; {seconds / final:.2f}x the linear)")
    eight, sixteen = results["display bits=8"], results["display bits=16"]
    try:
        import rawpy
    except ImportError:
        print("  rawpy: not installed")
    else:
        def postprocess():
            with rawpy.imread(str(path)) as raw:
                raw.postprocess()
        seconds = best(postprocess, max(2, args.repeat // 2))
        print(f"  rawpy.postprocess()            {seconds * 1e3:8.1f} ms  "
              f"-> develop is {seconds / final:.1f}x faster, display bits=8 "
              f"{seconds / eight:.1f}x")

    if VALIDATE.exists() and shutil.which(str(VALIDATE)):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "final"
            seconds = best(lambda: subprocess.run(
                [str(VALIDATE), "-16", "-tif", str(out), str(path)],
                check=True, capture_output=True), max(2, args.repeat // 2))
        print(f"  dng_validate -16 -tif          {seconds * 1e3:8.1f} ms  "
              f"-> develop is {seconds / final:.1f}x faster, display bits=16 "
              f"{seconds / sixteen:.1f}x")
    else:
        print(f"  dng_validate: not found at {VALIDATE}")

    half_size_and_copies(path, args.repeat)


def half_size_and_copies(path: Path, repeat: int) -> None:
    """Half size against the full develop (the target: 3x), and the raw
    samples read into their array against numpy.fromfile of the same bytes
    (the target: 0.95x), best of `repeat`."""
    import numpy as np

    metadata = dng.read_metadata(path)
    megapixels = metadata["width"] * metadata["height"] / 1e6
    print(f"  half size, {path.name}:")
    for label, options in (("linear", {}),
                           ("display", dict(look=True, transfer=True, bits=8))):
        full = best(lambda: dng.develop(path, **options), repeat)
        half = best(lambda: dng.develop(path, half=True, **options), repeat)
        print(f"    develop {label:<8} full {full * 1e3:7.1f} ms ({megapixels / full:6.1f} MP/s), "
              f"half=True {half * 1e3:7.1f} ms -> {full / half:.2f}x faster")
    three = best(lambda: dng.develop(path, stage=3), repeat)
    half3 = best(lambda: dng.develop(path, stage=3, half=True), repeat)
    print(f"    develop stage=3  full {three * 1e3:7.1f} ms, half=True {half3 * 1e3:7.1f} ms "
          f"-> {three / half3:.2f}x faster")

    if not UNCOMPRESSED.exists():
        print(f"  uncompressed sample: not found at {UNCOMPRESSED}")
        return
    with dng.DngFile(UNCOMPRESSED) as f:
        raw_ifd = f.ifd(f.metadata["raw_ifd"])
        offset, count = int(raw_ifd["StripOffsets"]), int(raw_ifd["StripByteCounts"])
        shape = f.shape
    with open(UNCOMPRESSED, "rb") as file:
        order = "<" if file.read(2) == b"II" else ">"

    def fromfile():
        return np.fromfile(UNCOMPRESSED, dtype=order + "u2", count=count // 2,
                           offset=offset).reshape(shape)

    assert np.array_equal(fromfile(), dng.load_raw(UNCOMPRESSED))
    # A few milliseconds each: the three take turns, so that whatever else
    # the machine does meanwhile falls on all of them alike.
    calls = {"numpy.fromfile": fromfile,
             "load_raw": lambda: dng.load_raw(UNCOMPRESSED),
             "develop(stage=1)": lambda: dng.develop(UNCOMPRESSED, stage=1)}
    times = {name: float("inf") for name in calls}
    for _ in range(repeat):
        for name, call in calls.items():
            times[name] = min(times[name], best(call, 1))
    theirs = times["numpy.fromfile"]
    print(f"  {UNCOMPRESSED.name} ({count / 1e6:.0f} MB), numpy.fromfile {theirs * 1e3:6.2f} ms:")
    for name in ("load_raw", "develop(stage=1)"):
        ours = times[name]
        print(f"    {name:<17} {ours * 1e3:6.2f} ms -> "
              f"{theirs / ours:.2f}x numpy.fromfile's speed")

if __name__ == "__main__":
    main()
