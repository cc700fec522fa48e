"""dng on several threads: the pieces of one file decoded in parallel give
the serial result bit for bit, a failing piece gives the message a serial
load gives, calls from several Python threads share one pool, and Ctrl-C
ends a long load early."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import dngbuild
import dnglayouts
import numpy as np
import pytest
from conftest import require_samples

import dng

LAYOUTS = dnglayouts.dng_layouts()


def sample_paths() -> list[str]:
    return sorted(str(p) for p in require_samples().iterdir() if p.suffix.lower() in (".dng", ".gpr"))


def loads(source, threads: int):
    """The raw array, or the failure's class and message."""
    try:
        return dng.load_raw(source, threads=threads)
    except dng.DngError as e:
        return (type(e).__name__, str(e))


def equal(a, b) -> bool:
    if isinstance(a, np.ndarray) and isinstance(b, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b)
    return a == b


def test_threads_give_the_serial_result_on_every_sample():
    for path in sample_paths():
        serial = loads(path, 1)
        for threads in (2, 3, 8):
            assert equal(loads(path, threads), serial), (path, threads)


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_threads_give_the_serial_result_on_every_layout(write, name):
    data, _ = LAYOUTS[name]
    path = write(data)
    serial = loads(path, 1)
    for threads in (2, 5):
        assert equal(loads(path, threads), serial)


def many_tiles(broken: list[int] = ()) -> bytes:
    """A 256 x 384 CFA image of 48 lossless JPEG tiles of 32 x 64, some cut
    short (each fails in its own way: no SOI, or a truncated header)."""
    raw = (np.arange(256 * 384, dtype=np.uint32) * 2654435761 % 4096).astype(np.uint16)
    ifd0 = dngbuild.dng_ifds(raw.reshape(256, 384), compression=7, tile_size=(64, 32),
                             bits_per_sample=12)
    pieces = ifd0.sub_ifds[0].find("TileOffsets").value.pieces
    for k, i in enumerate(broken):
        pieces[i] = b"\x00" * 8 if k % 2 == 0 else pieces[i][:30]
    return dngbuild.build(ifd0)


def test_the_first_failing_tile_in_order_is_reported(write):
    """Whatever order the threads finish in, the message is that of the first
    broken tile in tile order: the serial one."""
    for broken in ([40, 7], [7, 40], [3, 4, 5], [47]):
        path = write(many_tiles(broken))
        serial = loads(path, 1)
        assert isinstance(serial, tuple)
        for _ in range(5):
            assert loads(path, 4) == serial


def os_threads() -> int:
    return len(os.listdir("/proc/self/task"))


def test_python_threads_share_one_pool(write):
    """Eight Python threads each loading with every core start one pool of
    workers, not eight: the process never has more than the callers, the
    pool (one worker fewer than the cores) and the interpreter's own."""
    path = write(many_tiles())
    expected = dng.load_raw(path, threads=1)
    before = os_threads()
    peak = [before]
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            peak[0] = max(peak[0], os_threads())
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda _: dng.load_raw(path), range(64)))
    finally:
        stop.set()
        watcher.join()
    assert all(np.array_equal(r, expected) for r in results)
    cores = os.cpu_count() or 1
    assert peak[0] <= before + 8 + 1 + max(cores - 1, 1), (before, peak[0])


def test_ctrl_c_ends_a_long_load_early(write):
    """SIGINT during a load of many tiles raises KeyboardInterrupt within a
    few tiles' time, not after the whole file."""
    raw = np.random.default_rng(0).integers(0, 4096, (2048, 2048), dtype=np.uint16)
    path = write(dngbuild.make_dng(raw, compression=7, tile_size=(64, 64), bits_per_sample=12))
    start = time.perf_counter()
    dng.load_raw(path, threads=1)
    whole = time.perf_counter() - start

    for threads in (1, 2):
        timer = threading.Timer(whole / 10, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.perf_counter()
        with pytest.raises(KeyboardInterrupt):
            for _ in range(20):  # the signal lands inside one of these loads
                dng.load_raw(path, threads=threads)
        timer.join()
        assert time.perf_counter() - start < whole * 3


MAKING_THE_ARRAY_RAISES = """
import sys
import numpy
import dng

real_zeros = numpy.zeros

def zeros(*args, **kwargs):  # what a signal handler raises while the array is made
    raise {error}

# dng's core looks numpy.zeros up once, at its first array.
numpy.zeros = zeros
try:
    dng.load_raw(sys.argv[1])
except BaseException as e:
    print(type(e).__name__)
"""


@pytest.mark.parametrize("error", ["KeyboardInterrupt", "MemoryError", "TimeoutError"])
def test_an_exception_while_the_array_is_made_is_raised_as_it_is(make, error):
    """Ctrl-C (or another signal handler's exception) that Python code run
    while the array is allocated sees is that exception, not a FormatError
    of the file."""
    path = make(np.zeros((4, 4), np.uint16))
    proc = subprocess.run([sys.executable, "-c", MAKING_THE_ARRAY_RAISES.format(error=error), path],
                          capture_output=True, text=True, timeout=60)
    assert proc.stdout.strip() == error, proc.stderr
