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
from dng import _core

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


@pytest.fixture(scope="module")
def long_load(tmp_path_factory) -> str:
    """A 2048 x 2048 image of 256 lossless JPEG tiles: a load that looks for
    Ctrl-C before each."""
    raw = np.random.default_rng(0).integers(0, 4096, (2048, 2048), dtype=np.uint16)
    path = tmp_path_factory.mktemp("long") / "many-tiles.dng"
    path.write_bytes(dngbuild.make_dng(raw, compression=7, tile_size=(128, 128), bits_per_sample=12))
    return str(path)


# What a profile function sees called when DngFileCore.raw() runs.
PIXEL_READ = _core.DngFileCore.raw.__func__  # type: ignore[attr-defined]


class CoreCall:
    """A profile function for the main thread that watches the core's
    pixel read (DngFileCore.raw): `running` while a call is inside it, `raised` counts the
    calls it left with an exception. Each update is one store, which gives
    the interpreter no chance to run a signal handler in between."""

    def __init__(self):
        self.running = False
        self.raised = 0

    def __call__(self, frame, event, arg):
        if arg is PIXEL_READ:
            if event == "c_call":
                self.running = True
            elif event == "c_exception":
                self.running = False
                self.raised += 1
            elif event == "c_return":
                self.running = False


def interrupt_once_running(call: CoreCall, stop: threading.Event) -> None:
    """Sends SIGINT once the main thread is inside the pixel read. Between reading
    `running` and the kill this thread keeps the interpreter lock, and the
    main thread needs the lock to leave the call: the signal arrives while
    the load runs."""
    kill, pid, sigint = os.kill, os.getpid(), signal.SIGINT
    while not stop.is_set():
        if call.running:
            kill(pid, sigint)
            return
        time.sleep(0.0005)


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_ends_a_long_load_early(long_load, threads):
    """SIGINT during a load ends the load itself with KeyboardInterrupt: the
    core's call raises it (a valid file raises nothing else), instead of
    finishing the file and leaving the interpreter to raise it afterwards.

    The signal is sent only once the load is known to be running. A signal
    that lands after the load's last look for it (its last piece) is raised
    by the interpreter after the call; the test then tries again."""
    for _ in range(5):
        call = CoreCall()
        stop = threading.Event()
        signaller = threading.Thread(target=interrupt_once_running, args=(call, stop))
        signaller.start()
        sys.setprofile(call)
        try:
            with pytest.raises(KeyboardInterrupt):
                for _ in range(1000):  # the signal lands inside one of these loads
                    dng.load_raw(long_load, threads=threads)
        finally:
            sys.setprofile(None)
            stop.set()
            signaller.join()
        if call.raised:
            break
    assert call.raised == 1, "no SIGINT ended a load: each load ran to its end"
    # The pool and the core are usable again at once.
    assert dng.load_raw(long_load, threads=threads).shape == (2048, 2048)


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
