"""The final render against the reference tool, and its speed.

1. For every shared sample the reference tool renders, against the tool's
   own 16-bit render (-16 -tif), as mean and 99th-percentile CIEDE2000 and
   the largest difference in 8-bit steps:
   - "render": its stage 3 image (dng_validate -3) rendered by
     dng._core._render with the look and the sRGB curve (the render alone);
   - "develop": dng.develop(look=True, transfer=True, bits=16), our whole
     pipeline from the file (decode, opcodes, demosaic, render).
2. Megapixels per second of render_final on a 12 MP stage 3 (4000 x 3000)
   already in planes, scene-referred linear and with the look, best of N
   runs, on one thread and on the given threads.

usage: python bench/bench_develop_colour.py [--runs N] [--threads T] [--no-reference]
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import ciede2000  # noqa: E402
import dngbuild  # noqa: E402
import dng  # noqa: E402
from dng import _core  # noqa: E402

SAMPLES = ROOT.parent / "shared" / "dng-samples"
VALIDATE = ROOT.parent / "shared" / "tools" / "dng_validate"


def against_reference() -> None:
    import tifffile

    print(f"{'sample':58s} {'size':>11s} {'':8s} {'mean dE':>8s} {'p99 dE':>7s} {'max /255':>9s}")
    means: dict[str, list[float]] = {"render": [], "develop": []}
    for path in sorted(SAMPLES.glob("*")):
        if path.suffix not in (".dng", ".gpr"):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            run = subprocess.run([str(VALIDATE), "-16", "-3", f"{tmp}/s3", "-tif", f"{tmp}/final",
                                  str(path)], capture_output=True, text=True)
            if run.returncode != 0 or not Path(f"{tmp}/final.tif").exists():
                print(f"{path.name:58s} the reference does not render it")
                continue
            stage3 = tifffile.imread(f"{tmp}/s3.tif").astype(np.float32) / 65535
            ref = tifffile.imread(f"{tmp}/final.tif").astype(np.float64) / 65535
        options = {"look": True, "transfer": True, "bits": 16}
        rendered = {"render": _core._render(stage3, str(path), options),
                    "develop": dng.develop(path, **options).image}
        for name, out in rendered.items():
            out = out.astype(np.float64) / 65535
            de = ciede2000.delta_e2000(ciede2000.srgb_to_lab(out), ciede2000.srgb_to_lab(ref))
            means[name].append(de.mean())
            label = path.name if name == "render" else ""
            print(f"{label:58s} {out.shape[1]:5d}x{out.shape[0]:<5d} {name:8s} {de.mean():8.4f} "
                  f"{np.percentile(de, 99):7.4f} {np.abs(out - ref).max() * 255:9.2f}")
    for name, values in means.items():
        if values:
            print(f"mean dE2000 over {len(values)} samples, {name}: {np.mean(values):.4f} "
                  "(goal below 1)")


def scene(rows: int, cols: int) -> np.ndarray:
    """A camera image's worth of smooth colour with a little noise: uniform
    noise would measure branch misprediction in the clipping rather than
    the render."""
    yy, xx = np.mgrid[0:rows, 0:cols].astype(np.float32)
    base = np.stack([xx / (2 * cols), yy / (2 * rows), (xx + yy) / (3 * (rows + cols))], -1)
    noise = np.random.default_rng(1).normal(0, 0.004, base.shape).astype(np.float32)
    return np.clip(base + noise, 0, 1).astype(np.float32)


def speed(runs: int, threads: int) -> None:
    stage3 = scene(3000, 4000)
    with tempfile.TemporaryDirectory() as tmp:
        # A file for the colour inputs: two illuminants, a neutral.
        path = f"{tmp}/colour.dng"
        Path(path).write_bytes(dngbuild.make_dng(np.zeros((30, 40, 3), np.uint16)))
        for name, options in [("linear sRGB, float", {}),
                              ("linear sRGB, curve, 16-bit", {"transfer": True, "bits": 16}),
                              ("look, curve, 16-bit", {"look": True, "transfer": True,
                                                       "bits": 16})]:
            for t in sorted({1, threads}):
                best = _core._render_seconds(stage3, path, dict(options, crop=False), runs,
                                             threads=t)
                print(f"{name:28s} {best * 1000:8.1f} ms  {12.0 / best:8.1f} MP/s "
                      f"({t} thread{'s' if t > 1 else ''})")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--no-reference", action="store_true")
    args = parser.parse_args()
    if not args.no_reference:
        if VALIDATE.is_file() and SAMPLES.is_dir():
            against_reference()
        else:
            print("reference tool or samples absent: no comparison")
    speed(args.runs, args.threads)


if __name__ == "__main__":
    main()
