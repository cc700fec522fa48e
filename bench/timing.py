"""What the benchmarks share: the best time of a few runs."""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any


def best(fn: Callable[[], Any], repeat: int = 20) -> float:
    """The shortest of `repeat` runs of fn, in seconds: the figure least
    disturbed by whatever else the machine did meanwhile."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
