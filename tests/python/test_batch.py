"""dng.load_many: input order under every errors mode, bounded read-ahead,
clean early exit, and which exceptions count as a file's failure."""

import gc
import io
import itertools
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pytest
from dngbuild import make_dng

import dng
from dng import _load

COUNT = 200
# Where the bad files are, and what is wrong with each.
BAD = {
    3: "garbage", 20: "missing", 41: "truncated", 57: "unsupported", 90: "directory",
    111: "garbage", 130: "missing", 150: "truncated", 177: "unsupported", 199: "garbage",
}
FAILURE_TYPES = {
    "garbage": dng.FormatError, "truncated": dng.FormatError, "unsupported": dng.UnsupportedError,
    "missing": FileNotFoundError, "directory": IsADirectoryError,
}


def raw_of(index):
    """The pixels of file `index`: every file different, so a result shows
    which file it came from."""
    return (np.arange(6 * 8, dtype=np.uint16).reshape(6, 8) + 100 * index).astype(np.uint16)


def good_file(index):
    # Uncompressed and lossless JPEG files alternate.
    if index % 2:
        return make_dng(raw_of(index), compression=7, tile_size=(8, 6))
    return make_dng(raw_of(index))


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """COUNT paths (str); the ones at BAD cannot be read."""
    folder = tmp_path_factory.mktemp("many")
    paths = []
    for index in range(COUNT):
        path = folder / f"f{index:03}.dng"
        kind = BAD.get(index)
        if kind == "garbage":
            path.write_bytes(b"not a TIFF file at all")
        elif kind == "truncated":
            path.write_bytes(good_file(index)[:200])
        elif kind == "unsupported":
            path.write_bytes(make_dng(raw_of(index), compression=5))
        elif kind == "directory":
            path.mkdir()
        elif kind is None:
            path.write_bytes(good_file(index))
        paths.append(str(path))
    return paths


def check_result(result, index):
    assert isinstance(result, dict), (index, result)
    np.testing.assert_array_equal(result["raw"], raw_of(index))
    assert result["width"] == 8 and result["raw_ifd"] == "SubIFD 0"


def check_failure(item, index, files):
    assert isinstance(item, dng.LoadFailure), (index, item)
    assert item.source is files[index]
    assert type(item.error) is FAILURE_TYPES[BAD[index]]
    assert item.error.filename == files[index]  # DngError as OSError


@pytest.mark.parametrize("workers", [1, 4])
def test_errors_return_yields_every_file_in_order(files, workers):
    items = list(dng.load_many(files, workers=workers, errors="return"))
    assert len(items) == COUNT
    for index, item in enumerate(items):
        if index in BAD:
            check_failure(item, index, files)
        else:
            check_result(item, index)


def test_errors_skip_leaves_out_the_failures(files):
    items = list(dng.load_many(files, workers=3, errors="skip"))
    good = [index for index in range(COUNT) if index not in BAD]
    assert len(items) == len(good)
    for index, item in zip(good, items, strict=True):
        check_result(item, index)


def test_errors_raise_at_the_failed_files_place(files):
    """Everything before the first bad file comes out, then its exception,
    with a note naming it; the same again from the next good file on."""
    first = min(BAD)
    got = []
    with pytest.raises(dng.FormatError) as caught:
        for item in dng.load_many(files, workers=4):
            got.append(item)
    assert len(got) == first
    for index, item in enumerate(got):
        check_result(item, index)
    assert caught.value.__notes__ == [f"while reading {files[first]!r}"]
    assert caught.value.filename == files[first]

    got = []
    with pytest.raises(FileNotFoundError) as caught:
        for item in dng.load_many(files[first + 1:], workers=4):
            got.append(item)
    assert len(got) == 20 - (first + 1) and caught.value.filename == files[20]


def test_raw_only(files):
    items = list(dng.load_many(files[:60], workers=2, raw_only=True, errors="return"))
    for index, item in enumerate(items):
        if index in BAD:
            check_failure(item, index, files)
        else:
            assert isinstance(item, np.ndarray)
            np.testing.assert_array_equal(item, raw_of(index))


def test_failures_carry_any_kind_of_source(files):
    """File objects and buffers come back as the very objects given."""
    good = open(files[0], "rb").read()
    sources = [io.BytesIO(b"garbage"), memoryview(b"garbage"), bytearray(b"/no/such/file"),
               io.BytesIO(good), memoryview(good)]
    items = list(dng.load_many(sources, workers=2, errors="return"))
    for source, item in zip(sources[:3], items[:3], strict=True):
        assert isinstance(item, dng.LoadFailure) and item.source is source
    assert isinstance(items[2].error, FileNotFoundError)
    assert items[0].error.filename is None and items[1].error.filename is None
    assert str(items[0]).endswith(": FormatError: Invalid TIFF byte order mark")
    for item in items[3:]:
        check_result(item, 0)


@pytest.mark.parametrize("errors", ["raise", "skip", "return"])
def test_other_exceptions_end_the_run(files, errors):
    """A source of a wrong type is no file failure: TypeError at its place,
    whatever errors says."""
    sources = [files[0], files[1], 12345, files[2]]
    got = []
    with pytest.raises(TypeError, match="source must be a path"):
        for item in dng.load_many(sources, workers=2, errors=errors):
            got.append(item)
    assert len(got) == 2


def test_an_exception_of_the_input_comes_after_the_files_before_it(files):
    def sources():
        yield from files[4:9]
        raise LookupError("the catalogue ran out")

    got = []
    with pytest.raises(LookupError, match="ran out"):
        for item in dng.load_many(sources(), workers=4):
            got.append(item)
    assert len(got) == 5


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(errors="ignore"), ValueError, "errors must be"),
    (dict(workers=0), ValueError, "workers must be None or at least 1, not 0"),
    (dict(workers=True), TypeError, "workers must be None or an int, not bool"),
    (dict(workers=2.0), TypeError, "workers must be None or an int, not float"),
])
def test_bad_arguments_fail_at_the_call(kwargs, error, message):
    with pytest.raises(error, match=message):
        dng.load_many([], **kwargs)


class Instrumented:
    """A stand-in for dng.load and dng.load_raw that counts the loads running at once
    and the results alive at once (a result dies when its array does). The
    first `gate` loads wait for each other, so the test fails if the pool
    does not run that many side by side."""

    def __init__(self, monkeypatch, gate):
        self.lock = threading.Lock()
        self.running = self.peak_running = 0
        self.alive = self.peak_alive = 0
        self.started = 0
        self.barrier = threading.Barrier(gate, timeout=20)
        self.real = {True: _load.load_raw, False: _load.load}
        monkeypatch.setattr(_load, "load_raw", lambda source, *, threads: self(source, True, threads))
        monkeypatch.setattr(_load, "load", lambda source, *, threads: self(source, False, threads))

    def __call__(self, source, raw_only, threads):
        assert threads == 1
        with self.lock:
            self.started += 1
            first = self.started <= self.barrier.parties
            self.running += 1
            self.peak_running = max(self.peak_running, self.running)
        try:
            if first:
                self.barrier.wait()
            result = self.real[raw_only](source, threads=threads)
        finally:
            with self.lock:
                self.running -= 1
        array = result if raw_only else result["raw"]
        with self.lock:
            self.alive += 1
            self.peak_alive = max(self.peak_alive, self.alive)
        weakref.finalize(array, self.died)
        return result

    def died(self):
        with self.lock:
            self.alive -= 1


@pytest.mark.parametrize("workers", [2, 5])
def test_read_ahead_is_bounded(files, monkeypatch, workers):
    """However long the input, the pool runs `workers` loads at once and at
    most workers + 2 results exist while the caller drops each one, even
    when the caller is slower than the pool."""
    probe = Instrumented(monkeypatch, gate=workers)
    slow = threading.Event()
    for item in dng.load_many(files, workers=workers, errors="skip"):
        del item
        slow.wait(0.001)
    assert probe.peak_running == workers
    assert 1 < probe.peak_alive <= workers + 2
    assert probe.alive == 0


def test_an_endless_input_is_read_a_few_items_ahead(files, monkeypatch):
    pulled = 0

    def endless():
        nonlocal pulled
        for path in itertools.cycle([files[0], files[1]]):
            pulled += 1
            yield path

    probe = Instrumented(monkeypatch, gate=1)
    baseline = threading.active_count()
    results = dng.load_many(endless(), workers=3)
    for count, item in enumerate(results, 1):
        check_result(item, (count - 1) % 2)
        if count == 50:
            break
    results.close()
    assert 50 < pulled <= 50 + 3 + 2
    assert probe.started <= pulled
    assert threading.active_count() == baseline


@pytest.mark.parametrize("leave", ["close", "break", "exception"])
def test_leaving_early_cancels_the_queue_and_leaves_no_thread(files, monkeypatch, leave):
    probe = Instrumented(monkeypatch, gate=1)
    baseline = threading.active_count()

    def consume():
        results = dng.load_many(files, workers=4, errors="skip")
        if leave == "close":
            next(results)
            next(results)
            results.close()
            return
        for count, _ in enumerate(results, 1):
            if count == 2:
                if leave == "break":
                    break
                raise KeyError("the caller's own error")

    if leave == "exception":
        with pytest.raises(KeyError):
            consume()
        # The traceback held the loop's frame and so the generator; they
        # form a cycle that only the collector frees.
        gc.collect()
    else:
        consume()
    # The generator was closed when nothing referred to it any more: what
    # was queued never ran.
    assert threading.active_count() == baseline
    assert probe.started <= 2 + 4 + 2


def test_nothing_starts_before_the_first_item(files, monkeypatch):
    probe = Instrumented(monkeypatch, gate=1)
    baseline = threading.active_count()
    results = dng.load_many(files, workers=4)
    assert probe.started == 0 and threading.active_count() == baseline
    del results


def test_progress_bar(files, capsys):
    pytest.importorskip("tqdm")
    sources = files[:30] + [io.BytesIO(open(files[0], "rb").read())]
    items = list(dng.load_many(sources, workers=2, errors="skip", progress=True))
    assert len(items) == 31 - len([i for i in BAD if i < 30])
    err = capsys.readouterr().err
    assert "31/31" in err and "file/s" in err and "MB/s" in err and "2 failed" in err


def test_progress_without_tqdm_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm raises ImportError
    with pytest.raises(ImportError, match=r"dng\[progress\]"):
        dng.load_many([], progress=True)


# A child process reads 200 sources of 3 MB images: its peak RSS grows by a
# few images, not by the 600 MB that were decoded.
MEMORY_SCRIPT = textwrap.dedent("""
    import resource, sys, time
    import numpy as np
    import dng
    paths = sys.argv[1:]
    dng.load(paths[0])  # imports and first allocations before the baseline
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    count = nbytes = 0
    for item in dng.load_many(paths, workers=2, raw_only=True, errors="skip"):
        count += 1
        nbytes += item.nbytes
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(count, nbytes, (after - before) * 1024, seconds)
""")


def test_peak_memory_of_a_long_run(tmp_path):
    height, width = 1000, 1500  # 3 MB of samples
    distinct = []
    for index in range(8):
        path = tmp_path / f"big{index}.dng"
        raw = np.full((height, width), index * 1000, np.uint16)
        path.write_bytes(make_dng(raw))
        distinct.append(str(path))
    bad = tmp_path / "bad.dng"
    bad.write_bytes(b"broken")
    sources = [str(bad) if index in BAD else distinct[index % 8] for index in range(COUNT)]
    proc = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, *sources],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    count, nbytes, growth, seconds = proc.stdout.split()
    image = height * width * 2
    assert int(count) == COUNT - len(BAD) and int(nbytes) == int(count) * image
    # workers + 2 = 4 images may exist at once; the allocator may keep a
    # few more pages around. Unbounded read-ahead would reach 570 MB.
    assert int(growth) < 12 * image, f"peak RSS grew by {int(growth) / 1e6:.0f} MB"


def test_workers_default_to_the_cores_the_process_may_use():
    """A process held to one core (taskset, a container's limit) reads with
    one worker by default, not with the machine's count."""
    if shutil.which("taskset") is None or (os.cpu_count() or 1) < 2:
        pytest.skip("needs taskset and two cores")
    out = subprocess.run(["taskset", "-c", "0", sys.executable, "-c",
                          "from dng import batch; print(batch._usable_cores())"],
                         capture_output=True, text=True, check=True).stdout
    assert out.strip() == "1"
