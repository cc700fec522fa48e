"""Measures what small hostile files cost dng.develop (and dng.opcodes.parse):
time and peak memory above the interpreter of one call each, in a fresh
child process, with its outcome (the picture's shape, and whether it holds
a NaN, or the exception).

    python fuzz/measure_develop.py [--only-outcome] [CASE ...]   (default: every case)

The cases are tests/develop_hostile.py's. Each child runs under an
address-space limit (MEMORY_LIMIT) and a time limit; a case beyond them says
"limit" or "timeout". The figures go into docs/robustness.md.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import develop_hostile  # noqa: E402

MEMORY_LIMIT = 12 << 30
TIME_LIMIT = 150

CHILD = """
import json, resource, sys, time
import numpy as np
import dng, dng.opcodes
path, options = sys.argv[1], json.loads(sys.argv[2])
data = open(path, "rb").read()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
try:
    if options.pop("parse", False):
        out = dng.opcodes.parse(data)
        outcome = f"{len(out)} opcodes"
    else:
        out = dng.develop(path, **options).image
        nan = bool(np.isnan(out).any()) if out.dtype.kind == "f" else False
        outcome = f"{out.shape}{' NaN' if nan else ''}"
except Exception as e:
    outcome = f"{type(e).__name__}: {str(e)[:70]}"
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(f"{seconds:.2f}\\t{(peak - base) / 1024:.0f}\\t{outcome}")
"""


def limit() -> None:
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def measure(name: str, data: bytes, options: dict) -> str:
    import json

    with tempfile.NamedTemporaryFile(suffix=".dng") as f:
        f.write(data)
        f.flush()
        try:
            run = subprocess.run([sys.executable, "-c", CHILD, f.name, json.dumps(options)],
                                 capture_output=True, text=True, timeout=TIME_LIMIT,
                                 preexec_fn=limit)
        except subprocess.TimeoutExpired:
            return f"{name}\t{len(data)}\t>{TIME_LIMIT}\t-\ttimeout"
    if run.returncode != 0:
        tail = (run.stderr.strip().splitlines() or ["?"])[-1][:70]
        return f"{name}\t{len(data)}\t-\t-\tsignal/exit {run.returncode}: {tail}"
    return f"{name}\t{len(data)}\t{run.stdout.strip()}"


def main(names: list[str]) -> None:
    cases = {name: make for name, make in develop_hostile.CASES.items()}
    cases["opcodes-parse-16mb-empty"] = lambda: (develop_hostile.parse_case(), {"parse": True})
    # Just within the bounds: what the most a file may ask for costs.
    cases["at-bound-map-polynomial-40-on-2000x2000"] = lambda: (
        develop_hostile.tiled_cfa(2000, {2: develop_hostile.polynomials(40)}), {"stage": 2})
    cases["at-bound-warp-rectilinear-4-on-2000x2000-stage3"] = lambda: (
        develop_hostile.tiled_cfa(2000, {3: develop_hostile.warps(4)}), {"stage": 3})
    cases["at-bound-default-scale-8-on-256x256"] = lambda: (
        develop_hostile.dngbuild.build(develop_hostile._scaled_ifds(256, 8)), {})
    cases["at-bound-opcodes-parse-131072-of-128-bytes"] = lambda: (
        develop_hostile.repeated(99, bytes(112), 131072, optional=True), {"parse": True})
    cases["at-bound-opcodes-parse-131072-distinct"] = lambda: (
        develop_hostile.opcode_list([develop_hostile.opcode(1000 + k, bytes(112), optional=True)
                                     for k in range(131072)]), {"parse": True})
    print("case\tfile bytes\tseconds\tpeak MB above interpreter\toutcome")
    for name, make in cases.items():
        if names and name not in names:
            continue
        data, options = make()
        print(measure(name, data, options), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
