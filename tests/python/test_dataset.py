"""dng-dataset and dng.dataset: the store read back with plain Zarr and
pandas equals dng.load_raw / develop of each file, damaged files get their
rows, the exit status says what happened, a run killed with SIGKILL and run
again ends equal to one that was not, a Dask cluster writes the same store,
and open() serves the entries."""

import importlib
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings
from pathlib import Path

import numpy as np
import pytest
from conftest import require_extra
from dngbuild import make_dng

import dng


def _require(name):
    return require_extra(name, "dataset")


zarr = _require("zarr")
pd = _require("pandas")
_require("pyarrow")
import dng.dataset  # noqa: E402

TESTS = Path(__file__).resolve().parents[1]
SCRIPT = Path(sys.executable).with_name("dng-dataset")


def raw_of(index, shape):
    return (np.arange(np.prod(shape), dtype=np.uint32).reshape(shape) * 7 + 1000 * index
            ).astype(np.uint16)


def write_set(folder, count, shape=(12, 16), start=0, suffix=".dng"):
    """`count` made files of one raw shape; uncompressed and lossless JPEG
    alternate."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for index in range(start, start + count):
        path = folder / f"f{index:03}{suffix}"
        extra = dict(compression=7, tile_size=(8, 6)) if index % 2 else {}
        path.write_bytes(make_dng(raw_of(index, shape), **extra))
        paths.append(str(path))
    return paths


def run(*args, check=None):
    command = [str(SCRIPT)] if SCRIPT.exists() else [sys.executable, "-m", "dng.dataset.cli"]
    done = subprocess.run([*command, *map(str, args)], capture_output=True, text=True,
                          timeout=300)
    if check is not None:
        assert done.returncode == check, done.stdout + done.stderr
    return done


def contents(out):
    """Everything a reader sees: each array's data and attributes, and the
    table."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # index.parquet and the journal are no Zarr nodes
        group = zarr.open_group(str(out), mode="r")
        names = sorted(group.array_keys())
        arrays = {name: (group[name][...], dict(group[name].attrs)) for name in names}
    return arrays, pd.read_parquet(Path(out) / "index.parquet")


def assert_same_store(a, b):
    arrays_a, table_a = contents(a)
    arrays_b, table_b = contents(b)
    assert arrays_a.keys() == arrays_b.keys()
    for name, (data, attrs) in arrays_a.items():
        np.testing.assert_array_equal(data, arrays_b[name][0], err_msg=name)
        assert attrs == arrays_b[name][1]
    pd.testing.assert_frame_equal(table_a, table_b)


@pytest.fixture
def mixed(tmp_path):
    """A folder of two shapes in nested folders (one file named .DNG), a
    truncated file, an empty one and a text file named .dng; a .txt beside
    them is no source."""
    folder = tmp_path / "flight"
    good = write_set(folder, 3) + write_set(folder / "sub", 2, shape=(10, 8), start=3,
                                            suffix=".DNG")
    (folder / "z-empty.dng").write_bytes(b"")
    (folder / "z-text.dng").write_bytes(b"not a raw file\n")
    (folder / "z-truncated.dng").write_bytes(Path(good[1]).read_bytes()[:300])
    (folder / "notes.txt").write_text("flight notes")
    return folder, good


def test_folder_of_two_shapes_and_damaged_files(mixed, tmp_path):
    folder, good = mixed
    out = tmp_path / "out"
    done = run(folder, "-o", out, "--quiet", check=1)
    assert "3 files failed" in done.stdout

    group = zarr.open_group(str(out), mode="r")
    stored = {}
    for name in ("uint16-12x16", "uint16-10x8"):
        array = group[name]
        assert array.chunks == (1, *array.shape[1:])
        for position, source in enumerate(array.attrs["sources"]):
            stored[source] = array[position]
    assert sorted(stored) == sorted(good)
    for source, entry in stored.items():
        np.testing.assert_array_equal(entry, dng.load_raw(source))

    table = pd.read_parquet(out / "index.parquet")
    assert len(table) == 8 and "notes.txt" not in " ".join(table["source"])
    bad = table[table["array"].isna()]
    assert sorted(Path(s).name for s in bad["source"]) == [
        "z-empty.dng", "z-text.dng", "z-truncated.dng"]
    assert bad["error_type"].notna().all() and bad["position"].isna().all()
    # The source column names the file; the message does not repeat it.
    assert not any(Path(s).name in m for s, m in zip(bad["source"], bad["error_message"]))
    row = table.set_index("source").loc[good[0]]
    assert (row["width"], row["height"], row["size"]) == (16, 12, os.path.getsize(good[0]))
    assert pd.isna(row["error_type"])


def test_real_samples_with_damaged_files(samples, tmp_path):
    extra = tmp_path / "extra"
    extra.mkdir()
    valid = samples / "synthetic-oiio-valid-32x32.dng"
    (extra / "cut.dng").write_bytes(valid.read_bytes()[:1500])
    (extra / "empty.dng").write_bytes(b"")
    (extra / "readme.dng").write_text("hello")
    out = tmp_path / "out"
    sources = sorted(str(p) for p in samples.glob("*.dng"))
    run(*sources, extra, "-o", out, "--workers", "2", "-q", check=1)
    arrays, table = contents(out)
    good = 0
    for data, attrs in arrays.values():
        for position, source in enumerate(attrs["sources"]):
            np.testing.assert_array_equal(data[position], dng.load_raw(source))
            good += 1
    assert good == table["array"].notna().sum() >= 8
    for source, error in zip(table["source"], table["error_type"]):
        if pd.isna(error):
            continue
        with pytest.raises((dng.DngError, OSError)):
            dng.load_raw(source)
    assert {"cut.dng", "empty.dng", "readme.dng"} <= {
        Path(s).name for s in table.loc[table["error_type"].notna(), "source"]}


def test_all_good_exits_0_and_a_rerun_skips_then_redoes_a_changed_file(tmp_path):
    paths = write_set(tmp_path / "in", 4)
    out = tmp_path / "out"
    run(str(tmp_path / "in" / "*.dng"), "-o", out, "-q", check=0)
    before = contents(out)
    again = run(tmp_path / "in", "-o", out, "-q", check=0)
    assert "0 written, 4 already there" in again.stdout
    Path(paths[2]).write_bytes(make_dng(raw_of(99, (12, 16))))
    os.utime(paths[2], ns=(1, 1))
    again = run(tmp_path / "in", "-o", out, "-q", check=0)
    assert "1 written, 3 already there" in again.stdout
    arrays, table = contents(out)
    np.testing.assert_array_equal(arrays["uint16-12x16"][0][2], raw_of(99, (12, 16)))
    assert arrays["uint16-12x16"][1]["sources"] == before[0]["uint16-12x16"][1]["sources"]
    assert table["mtime"].iloc[2] == pd.Timestamp(1, unit="ns", tz="UTC")


@pytest.mark.parametrize("args, text", [
    (["missing-folder"], "no such file or folder"),
    (["*.nothing"], "no file matches"),
    (["IN", "--stage", "3", "--pack"], "pack works on the mosaic"),
    (["IN", "--crop", "12by4"], "HxW"),
    (["IN", "--stage", "4"], "invalid choice"),
    (["IN", "--dask-local", "2", "--scheduler", "tcp://x:1"], "not allowed with"),
    (["IN", "--stage", "2"], "built with other options"),  # OUT holds stage 1
])
def test_usage_errors_exit_2(tmp_path, args, text):
    write_set(tmp_path / "in", 1)
    out = tmp_path / "out"
    run(tmp_path / "in", "-o", out, "-q", check=0)
    before = contents(out)
    done = run(*[tmp_path / "in" if a == "IN" else a for a in args], "-o", out, "-q", check=2)
    assert text in done.stderr
    np.testing.assert_array_equal(contents(out)[0]["uint16-12x16"][0], before[0]["uint16-12x16"][0])


def test_overwrite_refuses_a_folder_that_is_no_store(tmp_path):
    write_set(tmp_path / "in", 1)
    other = tmp_path / "photos"
    other.mkdir()
    (other / "keep.jpg").write_bytes(b"x")
    done = run(tmp_path / "in", "-o", other, "--overwrite", "-q", check=2)
    assert "not a store made by dng-dataset" in done.stderr
    assert (other / "keep.jpg").exists()
    out = tmp_path / "out"
    run(tmp_path / "in", "-o", out, "-q", check=0)
    run(tmp_path / "in", "-o", out, "--stage", "2", "--overwrite", "-q", check=0)
    assert list(contents(out)[0]) == ["float32-12x16"]


def test_final_stage_pack_and_crop(tmp_path):
    paths = write_set(tmp_path / "in", 2, shape=(12, 16))
    out = tmp_path / "final"
    dng.dataset.build(paths, out, stage="final", bits=8, transfer=True, progress=False)
    arrays, _ = contents(out)
    ((data, attrs),) = arrays.values()
    for position, source in enumerate(attrs["sources"]):
        expected = dng.develop(source, bits=8, transfer=True).image
        np.testing.assert_array_equal(data[position], expected)

    # Made files put the pattern (RGGB) at the ActiveArea's corner: an odd
    # corner shifts the planes of stage 1, not of stage 2.
    shifted = tmp_path / "shifted.dng"
    shifted.write_bytes(make_dng(raw_of(5, (14, 18)), active_area=[1, 1, 13, 17]))
    for stage, planes in [(1, "BGGR"), (2, "RGGB")]:
        out = tmp_path / f"pack{stage}"
        summary = dng.dataset.build([shifted], out, stage=stage, pack=True, crop=(4, 6),
                                    progress=False)
        assert summary.failed == 0
        arrays, table = contents(out)
        ((data, attrs),) = arrays.values()
        assert attrs["planes"] == [planes] and attrs["crop"] == [4, 6]
        image = dng.load_raw(shifted) if stage == 1 else dng.develop(shifted, stage=2).image
        h, w = image.shape[0] // 2, image.shape[1] // 2
        top, left = (h - 4) // 2, (w - 6) // 2
        for k, (r, c) in enumerate([(0, 0), (0, 1), (1, 0), (1, 1)]):
            np.testing.assert_array_equal(
                data[0, ..., k], image[r::2, c::2][top:top + 4, left:left + 6])
        assert table["planes"].tolist() == [planes]
        assert (table["crop_top"].iloc[0], table["crop_left"].iloc[0]) == (top, left)


def test_pack_and_crop_that_do_not_fit_fail_their_file(tmp_path):
    odd = tmp_path / "odd.dng"
    odd.write_bytes(make_dng(raw_of(0, (11, 16))))
    even = write_set(tmp_path / "in", 1)[0]
    summary = dng.dataset.build([odd, even], tmp_path / "p", pack=True, crop=(5, 6),
                                progress=False)
    assert summary.failed == 1 and "even height" in summary.failures[0][1]
    summary = dng.dataset.build([even], tmp_path / "c", crop=(13, 4), progress=False)
    assert summary.failures[0][1] == "EntryError: --crop 13x4 is larger than the image, 12 x 16"


CHILD = textwrap.dedent("""
    import sys, time
    import dng.dataset._build as build_module
    from dng.dataset import _entry
    slow = _entry.read
    def read(source, options):
        time.sleep(0.02)
        return slow(source, options)
    build_module.read = read
    import dng.dataset
    dng.dataset.build([sys.argv[1]], sys.argv[2], workers=2, progress=False)
""")


@pytest.fixture(scope="module")
def forty(tmp_path_factory):
    """40 files of two shapes and two damaged ones among them, and the store
    of one uninterrupted run."""
    folder = tmp_path_factory.mktemp("forty")
    write_set(folder / "in", 24)
    write_set(folder / "in", 14, shape=(10, 8), start=24)
    (folder / "in" / "f038.dng").write_bytes(b"broken")
    (folder / "in" / "f039.dng").write_bytes(
        (folder / "in" / "f001.dng").read_bytes()[:400])
    reference = folder / "reference"
    dng.dataset.build([folder / "in"], reference, workers=2, progress=False)
    return folder / "in", reference


@pytest.mark.parametrize("lines", [1, 17, 39])
def test_a_run_killed_at_any_point_is_completed_by_a_rerun(forty, tmp_path, lines):
    """SIGKILL once the journal holds `lines` entries (with reads and
    writes in flight), then the same command again."""
    source, reference = forty
    out = tmp_path / "out"
    journal = out / ".dng-dataset" / "journal.jsonl"
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(source), str(out)])
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline and child.poll() is None:
            if journal.exists() and journal.read_bytes().count(b"\n") >= lines:
                break
            time.sleep(0.002)
        assert child.poll() is None, "the run ended before it could be killed"
        os.kill(child.pid, signal.SIGKILL)
    finally:
        child.wait()
    assert child.returncode == -signal.SIGKILL
    assert not (out / "index.parquet").exists()
    done = run(source, "-o", out, "-q", "--workers", "3", check=1)
    assert "already there" in done.stdout and "2 files failed" in done.stdout
    assert_same_store(out, reference)


@pytest.mark.parametrize("cluster", ["--dask-local", "--scheduler"])
def test_a_dask_cluster_writes_the_same_store(forty, tmp_path, cluster):
    """Two worker processes: made by the command, or a cluster's address."""
    distributed = _require("distributed")
    source, reference = forty
    out = tmp_path / "out"
    if cluster == "--dask-local":
        run(source, "-o", out, "--dask-local", "2", "-q", check=1)
    else:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as running:
            run(source, "-o", out, "--scheduler", running.scheduler_address, "-q", check=1)
    assert_same_store(out, reference)


def entry_of(task):
    ds, index = task
    return ds[index]


def test_open_serves_table_arrays_and_a_picklable_dataset(mixed, tmp_path):
    folder, good = mixed
    out = tmp_path / "out"
    dng.dataset.build([folder], out, progress=False)
    ds = dng.dataset.open(out)
    assert len(ds.table) == 8 and len(ds) == 5
    order = [s for s in ds.table["source"] if s in good]
    for index in range(len(ds)):
        image, row = ds[index]
        assert row["source"] == order[index] and row["error_type"] is None
        np.testing.assert_array_equal(image, dng.load_raw(row["source"]))
    assert ds[-1][1]["source"] == order[-1]
    with pytest.raises(IndexError):
        ds[5]
    # What a DataLoader with workers does: the dataset pickled into fresh
    # processes, each reading its entries.
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        served = pool.map(entry_of, [(ds, k) for k in range(len(ds))])
    for (image, row), k in zip(served, range(len(ds))):
        np.testing.assert_array_equal(image, ds[k][0])
        assert row == ds[k][1]
    assert "torch" not in sys.modules
    _require("dask.array")
    lazy = dng.dataset.open(out, lazy=True)
    stack = lazy.arrays["uint16-12x16"]
    assert type(stack).__module__.startswith("dask")
    np.testing.assert_array_equal(stack.compute(), ds.arrays["uint16-12x16"][...])
