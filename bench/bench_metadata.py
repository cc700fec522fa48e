"""Header-only metadata: dng.read_metadata against dng.load and tifffile on
one file, and files per second over a folder of copies of the samples,
serially, on a ThreadPoolExecutor(2), with exiftool -j, and on a 2-process
Dask LocalCluster.

    python bench/bench_metadata.py [--files 1000]
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import dng
from timing import best

SAMPLES = Path(__file__).resolve().parents[2] / "shared" / "dng-samples"
HERO6 = SAMPLES / "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"


def tifffile_tags(path: Path) -> None:
    import tifffile

    with tifffile.TiffFile(path) as tif:
        for page in (tif.pages.first, *tif.pages.first.pages):
            for tag in page.tags:
                tag.value


def one_file() -> None:
    load = best(lambda: dng.load(HERO6), 5)
    meta = best(lambda: dng.read_metadata(HERO6))
    tiff = best(lambda: tifffile_tags(HERO6))
    print(f"HERO6 12 MP: dng.load {load * 1e3:.2f} ms, read_metadata {meta * 1e3:.3f} ms "
          f"({load / meta:.0f}x), tifffile all tags {tiff * 1e3:.3f} ms ({tiff / meta:.1f}x)")


def folder(count: int) -> None:
    names = [p for p in sorted(SAMPLES.glob("*.dng"))
             if "truncated" not in p.name and "stub" not in p.name and "bomb" not in p.name]
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for k in range(count):
            source = names[k % len(names)]
            target = Path(tmp) / f"{k:05}-{source.name}"
            try:
                target.hardlink_to(source)
            except OSError:
                shutil.copy(source, target)
            files.append(str(target))

        def read(path: str) -> object:
            try:
                return dng.read_metadata(path)
            except dng.DngError as error:
                return error

        for label, run in [
            ("serial", lambda: [read(p) for p in files]),
            ("ThreadPoolExecutor(2)", lambda: list(ThreadPoolExecutor(2).map(read, files))),
        ]:
            start = time.perf_counter()
            run()
            seconds = time.perf_counter() - start
            print(f"{count} files, read_metadata {label}: {seconds:.2f} s, "
                  f"{count / seconds:.0f} files/s")
        if shutil.which("exiftool"):
            start = time.perf_counter()
            subprocess.run(["exiftool", "-j", "-q", tmp], capture_output=True, check=False)
            seconds = time.perf_counter() - start
            print(f"{count} files, exiftool -j: {seconds:.2f} s, {count / seconds:.0f} files/s")
        try:
            from dask.distributed import Client, LocalCluster

            from dng import dask as dng_dask
        except ImportError:
            return
        with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster):
            dng_dask.read_metadata(files[:10])  # workers warm
            start = time.perf_counter()
            table = dng_dask.read_metadata(files)
            seconds = time.perf_counter() - start
        print(f"{count} files, dng.dask.read_metadata on 2 processes: {seconds:.2f} s, "
              f"{count / seconds:.0f} files/s ({table['error'].notna().sum()} failed)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=1000)
    args = parser.parse_args()
    one_file()
    folder(args.files)


if __name__ == "__main__":
    main()
