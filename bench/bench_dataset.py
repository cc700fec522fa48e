"""dng-dataset at stage 1 against what a user writes without it.

On N sources (symbolic links cycling over a few 12 MP lossless-JPEG CFA
files, cached in build/bench/batch/ by bench_batch.py's builder), the best
of a few runs of:

- a plain loop: dng.load_raw(path, threads=1), then a write into a Zarr
  array of one chunk per file with the same compressor
- dng.load_many(paths, workers=W, raw_only=True) alone: reading, no store
- dng.dataset.build(paths, out, workers=W): reading, compressing, writing,
  the journal and the table

and prints files/s, the build's rate against the other two, and the store's
size against the files'. With the shared camera samples present, the same
for a store of them.

--compressors measures instead the candidates for the store's compressor on
the shared camera samples that load_raw reads: each file's raw array written
as a Zarr array of one chunk, write speed (MB/s of raw array, best of 3) and
size against the raw arrays.

usage: python bench/bench_dataset.py [--files N] [--workers W] [--compressors]
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

from bench_batch import files  # noqa: E402
from timing import best  # noqa: E402

import dng  # noqa: E402
import dng.dataset  # noqa: E402
from dng.dataset._store import WRITE_CONFIG, compressor  # noqa: E402

SAMPLES = ROOT.parent / "shared" / "dng-samples"


def size_of(folder: Path) -> int:
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(folder)
               for f in names)


def compressors(repeat: int) -> None:
    import zarr
    from zarr.codecs import BloscCodec, ZstdCodec

    raws = []
    for path in sorted(SAMPLES.glob("*.dng")):
        try:
            raws.append((os.path.getsize(path), dng.load_raw(path)))
        except dng.DngError:
            pass
    raw_bytes = sum(raw.nbytes for _, raw in raws)
    print(f"{len(raws)} shared samples: {raw_bytes / 1e6:.1f} MB of raw arrays from "
          f"{sum(size for size, _ in raws) / 1e6:.1f} MB of files")
    candidates = {
        "Blosc LZ4, bit shuffle": BloscCodec(cname="lz4", clevel=5, shuffle="bitshuffle"),
        "Blosc LZ4, byte shuffle": BloscCodec(cname="lz4", clevel=5, shuffle="shuffle"),
        "Blosc Zstd 1, bit shuffle": BloscCodec(cname="zstd", clevel=1, shuffle="bitshuffle"),
        "Blosc Zstd 3, bit shuffle": BloscCodec(cname="zstd", clevel=3, shuffle="bitshuffle"),
        "Blosc Zstd 5, byte shuffle": BloscCodec(cname="zstd", clevel=5, shuffle="shuffle"),
        "Zstd 3": ZstdCodec(level=3),
    }
    for name, codec in candidates.items():
        folder = Path(tempfile.mkdtemp(prefix="bench-codec-"))

        def write() -> None:
            shutil.rmtree(folder, ignore_errors=True)
            for k, (_, raw) in enumerate(raws):
                array = zarr.create_array(str(folder / f"a{k}"), shape=(1, *raw.shape),
                                          chunks=(1, *raw.shape), dtype=raw.dtype,
                                          compressors=[codec], config=WRITE_CONFIG)
                array[0] = raw

        seconds = best(write, repeat)
        stored = size_of(folder)
        shutil.rmtree(folder, ignore_errors=True)
        print(f"{name:28s} {raw_bytes / seconds / 1e6:6.0f} MB/s  "
              f"{stored / raw_bytes * 100:5.1f}% of the raw arrays")


def main() -> None:
    import zarr

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=48)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--compressors", action="store_true")
    args = parser.parse_args()
    if args.compressors:
        compressors(args.repeat)
        return
    work = Path(tempfile.mkdtemp(prefix="bench-dataset-"))
    try:
        distinct = files(8)
        sources = []
        for index in range(args.files):
            link = work / "in" / f"f{index:04}.dng"
            link.parent.mkdir(exist_ok=True)
            link.symlink_to(distinct[index % len(distinct)])
            sources.append(str(link))
        shape = dng.DngFile(sources[0]).shape
        in_bytes = sum(os.path.getsize(p) for p in sources)

        def loop() -> None:
            out = work / "loop.zarr"
            shutil.rmtree(out, ignore_errors=True)
            array = zarr.create_array(str(out), shape=(len(sources), *shape),
                                      chunks=(1, *shape), dtype="uint16",
                                      compressors=[compressor()])
            for index, path in enumerate(sources):
                array[index] = dng.load_raw(path, threads=1)

        def many() -> None:
            for raw in dng.load_many(sources, workers=args.workers, raw_only=True):
                del raw

        def build() -> None:
            dng.dataset.build(sources, work / "out", workers=args.workers, overwrite=True,
                              progress=False)

        rates = {}
        for name, fn in [("loop of load_raw + Zarr write", loop),
                         (f"load_many, {args.workers} workers (no store)", many),
                         (f"dng-dataset, {args.workers} workers", build)]:
            rates[name] = len(sources) / best(fn, args.repeat)
            print(f"{name:40s} {rates[name]:7.1f} files/s")
        loop_rate, many_rate, build_rate = rates.values()
        print(f"dng-dataset: {build_rate / loop_rate:.2f}x the loop, "
              f"{build_rate / many_rate * 100:.0f}% of load_many's rate")
        stored = size_of(work / "out")
        print(f"store {stored / 1e6:.1f} MB for {in_bytes / 1e6:.1f} MB of files "
              f"({stored / in_bytes * 100:.0f}%; raw arrays "
              f"{len(sources) * 2 * shape[0] * shape[1] / 1e6:.1f} MB), {len(sources)} files "
              f"of {shape[1]} x {shape[0]}")
        if SAMPLES.is_dir():
            samples = sorted(str(p) for p in SAMPLES.glob("*.dng"))
            summary = dng.dataset.build(samples, work / "samples", progress=False)
            good = [s for s in samples if s not in dict(summary.failures)]
            good_bytes = sum(os.path.getsize(p) for p in good)
            stored = size_of(work / "samples")
            print(f"shared samples: store {stored / 1e6:.1f} MB for the {len(good)} files read, "
                  f"{good_bytes / 1e6:.1f} MB ({stored / good_bytes * 100:.0f}%)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
