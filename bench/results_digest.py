"""Every result of the package over every file the tests make and every
shared sample, kept so that a change meant to alter no result can be shown
to alter none.

    python bench/results_digest.py harvest FILES   # run the tests once, keep each file they build
    python bench/results_digest.py save FILES OUT  # the results of this build
    python bench/results_digest.py compare FILES OUT  # this build against a saved OUT

For each file: every key of ``dng.load``, ``load_raw``, ``read_metadata``,
``develop`` at stages 1, 2 and 3, and the final render as linear float32,
with the look at 16 bits and as the display picture (8 bits); an error
counts as a result (its type and message). Stages 1 to 3 and the loads must
match bit for bit; a final render may differ by float rounding, so small
renders are kept whole and large ones as block means, and ``compare``
prints the largest difference.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
SAMPLES = ROOT.parent / "shared" / "dng-samples"
FINALS = {
    "final_linear": dict(),
    "final_look16": dict(look=True, transfer=True, bits=16),
    "final_look8": dict(look=True, transfer=True, bits=8),
}
WHOLE_LIMIT = 1 << 20  # samples of a final render kept whole


def _digest(value: Any) -> str:
    if isinstance(value, np.ndarray):
        h = hashlib.sha256(np.ascontiguousarray(value).tobytes())
        return f"{value.dtype}{list(value.shape)}:{h.hexdigest()[:20]}"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k!r}: {_digest(value[k])}" for k in sorted(value, key=str)) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_digest(v) for v in value) + "]"
    return repr(value)


def _error(err: BaseException) -> str:
    text = str(err)
    # The path starts a file's error messages; the same file lies elsewhere
    # in another run.
    if ": " in text and text.split(": ", 1)[0].endswith(".dng"):
        text = text.split(": ", 1)[1]
    return f"{type(err).__name__}: {text}"


def _block_means(image: np.ndarray) -> np.ndarray:
    h, w = image.shape[:2]
    by, bx = max(1, h // 64), max(1, w // 64)
    cut = image[: h // by * by, : w // bx * bx].astype(np.float64)
    return cut.reshape(h // by, by, w // bx, bx, *image.shape[2:]).mean(axis=(1, 3))


def results(path: str) -> tuple[dict[str, str], dict[str, np.ndarray]]:
    import dng

    digests: dict[str, str] = {}
    arrays: dict[str, np.ndarray] = {}

    def run(name: str, call):
        try:
            value = call()
        except Exception as err:  # every failure is a result to compare
            digests[name] = _error(err)
            return None
        digests[name] = _digest(value)
        return value

    run("load", lambda: dng.load(path))
    run("load_raw", lambda: dng.load_raw(path))
    run("read_metadata", lambda: dng.read_metadata(path))
    for stage in (1, 2, 3):
        run(f"stage{stage}", lambda: dng.develop(path, stage=stage).image)
    for name, options in FINALS.items():
        image = run(name, lambda: dng.develop(path, **options).image)
        if image is not None:
            arrays[name] = image if image.size <= WHOLE_LIMIT else _block_means(image)
    return digests, arrays


def _files(folder: Path) -> list[str]:
    made = sorted(str(p) for p in folder.glob("*.dng"))
    samples = sorted(str(p) for p in SAMPLES.glob("*.dng")) if SAMPLES.is_dir() else []
    return made + samples


def _key(path: str) -> str:
    p = Path(path)
    return ("sample/" if p.parent == SAMPLES else "made/") + p.name


def _all_results(folder: Path, workers: int):
    files = _files(folder)
    with ProcessPoolExecutor(workers) as pool:
        return {_key(f): r for f, r in zip(files, pool.map(results, files, chunksize=4))}


def harvest(folder: Path) -> None:
    env = dict(os.environ, DNG_HARVEST_DIR=str(folder),
               PYTHONPATH=os.pathsep.join([str(ROOT / "bench"), os.environ.get("PYTHONPATH", "")]))
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "_harvest_plugin", "-m", "not slow",
                    "-k", "not ctrl_c and not exit_status", str(ROOT / "tests" / "python")],
                   cwd=ROOT, env=env, check=False)
    print(f"{len(list(folder.glob('*.dng')))} made files in {folder}")


def save(folder: Path, out: Path, workers: int) -> None:
    out.mkdir(parents=True, exist_ok=True)
    found = _all_results(folder, workers)
    (out / "digests.json").write_text(json.dumps({k: d for k, (d, _) in found.items()}, indent=1))
    np.savez_compressed(out / "finals.npz", **{f"{k}|{n}": a for k, (_, arrays) in found.items()
                                               for n, a in arrays.items()})
    print(f"{len(found)} files, {sum(len(d) for d, _ in found.values())} results saved in {out}")


def compare(folder: Path, out: Path, workers: int) -> int:
    saved = json.loads((out / "digests.json").read_text())
    finals = np.load(out / "finals.npz")
    found = _all_results(folder, workers)
    exact_changes, final_diffs = [], []
    for key, (digests, arrays) in found.items():
        for name, digest in digests.items():
            before = saved.get(key, {}).get(name)
            if before == digest:
                continue
            stored = f"{key}|{name}"
            if name.startswith("final") and stored in finals.files and name in arrays:
                a, b = finals[stored], arrays[name]
                if a.shape == b.shape:
                    final_diffs.append((float(np.abs(a.astype(np.float64) - b).max()), key, name))
                    continue
            exact_changes.append((key, name, before, digest))
    for key, name, before, digest in exact_changes:
        print(f"CHANGED {key} {name}\n  before {before}\n  after  {digest}")
    for name in FINALS:
        diffs = [d for d, _, n in final_diffs if n == name]
        if diffs:
            print(f"{name}: {len(diffs)} renders differ, largest difference {max(diffs):.6g}")
    total = sum(len(d) for d, _ in found.values())
    print(f"{total} results over {len(found)} files: {len(exact_changes)} changed, "
          f"{len(final_diffs)} final renders differ (largest differences above)")
    return 1 if exact_changes else 0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["harvest", "save", "compare"])
    parser.add_argument("files", type=Path, help="folder of made files")
    parser.add_argument("out", type=Path, nargs="?", help="folder of saved results")
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
    args = parser.parse_args()
    if args.action == "harvest":
        harvest(args.files)
    elif args.out is None:
        parser.error("save and compare need OUT")
    elif args.action == "save":
        save(args.files, args.out, args.workers)
    else:
        sys.exit(compare(args.files, args.out, args.workers))


if __name__ == "__main__":
    main()
