"""dng-dataset: a folder of DNG files to a dataset (see dng.dataset).

Exit status: 0 when every file went in, 1 when some failed (their count is
printed), 2 for a usage error."""

from __future__ import annotations

import argparse
import re
import sys

from ._build import build
from ._entry import UsageError


def _crop(text: str) -> tuple[int, int]:
    match = re.fullmatch(r"(\d+)[xX](\d+)", text)
    if not match:
        raise argparse.ArgumentTypeError(f"HxW, e.g. 512x768, not {text!r}")
    return int(match[1]), int(match[2])


def _stage(text: str) -> int | str:
    return text if text == "final" else int(text)


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="dng-dataset",
        description="Turn DNG files (files, folders searched for .dng, glob patterns) into a "
                    "Zarr dataset with a table of every file (OUT/index.parquet). Rerun the "
                    "same command to finish a run that stopped.")
    p.add_argument("sources", nargs="+", metavar="SOURCE")
    p.add_argument("-o", "--out", required=True, metavar="OUT", help="the store (a folder)")
    p.add_argument("--stage", type=_stage, choices=[1, 2, 3, "final"], default=1,
                   help="1: the raw array (default); 2, 3, final: as dng.develop")
    p.add_argument("--demosaic", default="bilinear", choices=["bilinear", "mhc"])
    p.add_argument("--space", default="srgb",
                   choices=["srgb", "rec2020", "prophoto", "display_p3", "xyz"])
    p.add_argument("--look", action="store_true", help="the camera profile's look and tone curve")
    p.add_argument("--transfer", action="store_true", help="the space's transfer curve")
    p.add_argument("--bits", type=int, choices=[8, 16], help="integer pictures (final stage)")
    p.add_argument("--pack", action="store_true",
                   help="stages 1 and 2: the 2x2 mosaic as four planes (H/2, W/2, 4)")
    p.add_argument("--crop", type=_crop, metavar="HxW", help="keep the centre of every entry")
    p.add_argument("--workers", type=int, metavar="N",
                   help="threads reading and writing (default: the usable cores)")
    cluster = p.add_mutually_exclusive_group()
    cluster.add_argument("--dask-local", type=int, metavar="N",
                         help="run on a local Dask cluster of N processes")
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask cluster")
    p.add_argument("--overwrite", action="store_true", help="start afresh")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    return p


def run(argv: list[str] | None = None) -> int:
    p = parser()
    args = p.parse_args(argv)
    try:
        summary = build(args.sources, args.out, stage=args.stage, demosaic=args.demosaic,
                        space=args.space, look=args.look, transfer=args.transfer,
                        bits=args.bits, pack=args.pack, crop=args.crop, workers=args.workers,
                        dask_local=args.dask_local, scheduler=args.scheduler,
                        overwrite=args.overwrite, progress=False if args.quiet else None)
    except UsageError as error:
        p.error(str(error))  # exits with status 2
    print(summary)
    return 1 if summary.failed else 0


def main() -> None:
    sys.exit(run())


if __name__ == "__main__":
    main()
