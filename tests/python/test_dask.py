"""dng.dask on a real local cluster of worker processes: the stack and the
table equal a plain loop of dng.load, shapes are checked, failures land in
the error column, fsspec URLs work, and the README's example runs."""

import importlib
import os
import re
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import require_extra
from dngbuild import SHORT, Entry, make_dng

import dng


def _require(name):
    return require_extra(name, "dask")


da = _require("dask.array")
distributed = _require("dask.distributed")
pd = _require("pandas")
fsspec = _require("fsspec")
import dng.dask as dngdask  # noqa: E402

README = Path(__file__).resolve().parents[2] / "README.md"

CFA = (12, 16)


def raw_of(index, shape=CFA):
    return (np.arange(np.prod(shape), dtype=np.uint32).reshape(shape) * 7 + 1000 * index
            ).astype(np.uint16)


def write_set(folder, count, shape=CFA, start=0, **options):
    """`count` made files of one raw shape; uncompressed and lossless JPEG
    alternate."""
    paths = []
    for index in range(start, start + count):
        path = folder / f"f{index:03}.dng"
        extra = dict(compression=7, tile_size=(8, 6)) if index % 2 else {}
        path.write_bytes(make_dng(raw_of(index, shape), **extra, **options))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each, for the whole module: the
    tasks run in other interpreters, as on a real cluster."""
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def serial(paths):
    return np.stack([dng.load_raw(p) for p in paths])


def test_read_raw_equals_a_loop(client, tmp_path):
    paths = write_set(tmp_path, 9)
    stack = dngdask.read_raw(paths)
    assert stack.shape == (9, *CFA) and stack.dtype == np.uint16
    assert stack.chunks == ((1,) * 9, (CFA[0],), (CFA[1],))
    np.testing.assert_array_equal(stack.compute(), serial(paths))
    # Chunks are the files: a slice reads only its own.
    np.testing.assert_array_equal(stack[4:6].compute(), serial(paths[4:6]))


def test_a_failed_file_fails_its_chunk(client, tmp_path):
    paths = write_set(tmp_path, 3)
    Path(paths[2]).write_bytes(Path(paths[2]).read_bytes()[:300])
    stack = dngdask.read_raw(paths)
    np.testing.assert_array_equal(stack[:2].compute(), serial(paths[:2]))
    with pytest.raises(dng.FormatError) as failed:
        stack.compute()
    assert f"while reading {paths[2]!r}" in failed.value.__notes__


def test_read_raw_of_camera_files(client, samples):
    """The three 4000 x 3000 GoPro files (two lossless JPEG, one
    uncompressed) through the cluster."""
    paths = [str(samples / name) for name in (
        "gopro-hero6-sdk-cfa-ljpeg-tiled.dng", "gopro-hero6-sdk-cfa-ljpeg-tiled-mm.dng",
        "gopro-hero6-sdk-cfa-uncompressed-16bit-subifd.dng")]
    stack = dngdask.read_raw(paths)
    assert stack.shape == (3, 3000, 4000)
    np.testing.assert_array_equal(stack.compute(), serial(paths))


def test_linear_raw_stacks_four_dimensions(client, tmp_path):
    paths = write_set(tmp_path, 3, shape=(4, 6, 3))
    stack = dngdask.read_raw(paths)
    assert stack.shape == (3, 4, 6, 3)
    np.testing.assert_array_equal(stack.compute(), serial(paths))


def test_mixed_shapes(client, tmp_path):
    big = write_set(tmp_path, 5)
    small = write_set(tmp_path, 2, shape=(8, 10), start=5)
    linear = write_set(tmp_path, 1, shape=(4, 6, 3), start=7)
    paths = [big[0], small[0], *big[1:3], linear[0], *big[3:], small[1]]

    # Built on the first file's shape; the odd file fails when computed.
    stack = dngdask.read_raw(paths)
    assert stack.shape == (8, *CFA)
    with pytest.raises(dngdask.ShapeError) as odd:
        stack.compute()
    # Whichever odd chunk ran first.
    assert re.match(r"'.*f00[567]\.dng' holds a raw image of shape \((8, 10|4, 6, 3)\), "
                    r"not \(12, 16\) like the first file", str(odd.value))

    assert dngdask.group_by_shape(paths) == {CFA: big, (8, 10): small, (4, 6, 3): linear}
    with pytest.raises(dngdask.ShapeError) as grouped:
        dngdask.check_shapes(paths)
    assert str(grouped.value).splitlines() == [
        "the files hold raw images of 3 shapes; read_raw(sources, shape=...) stacks one of them:",
        f"  (12, 16): 5 files, e.g. {big[0]!r}, {big[1]!r}, {big[2]!r}, ...",
        f"  (8, 10): 2 files, e.g. {small[0]!r}, {small[1]!r}",
        f"  (4, 6, 3): 1 file, e.g. {linear[0]!r}",
    ]
    with pytest.raises(dngdask.ShapeError, match=r"no file has shape \(3, 3\): the files hold"):
        dngdask.read_raw(paths, shape=(3, 3))

    chosen = dngdask.read_raw(paths, shape=(8, 10))
    np.testing.assert_array_equal(chosen.compute(), serial(small))
    assert dngdask.check_shapes(big) == CFA


def test_read_metadata_equals_dng_load_with_errors(client, tmp_path):
    paths = write_set(tmp_path, 4, ifd0_tags={"Orientation": Entry("Orientation", SHORT, 6)})
    bad = tmp_path / "bad.dng"
    bad.write_bytes(b"not a TIFF file")
    missing = str(tmp_path / "missing.dng")
    sources = [paths[0], str(bad), *paths[1:3], missing, paths[3]]

    table = dngdask.read_metadata(sources)
    assert list(table.columns) == list(dngdask.METADATA_COLUMNS)
    assert table["source"].tolist() == sources
    assert table["error"].isna().tolist() == [True, False, True, True, False, True]
    assert table.loc[1, "error"] == "FormatError: Invalid TIFF byte order mark"
    assert table.loc[4, "error"].startswith("FileNotFoundError: [Errno 2] No such file")
    assert table.loc[[1, 4], "width"].isna().all()
    assert str(table["width"].dtype) == "Int64" and str(table["iso_speed"].dtype) == "Float64"

    for row, source in zip(table.itertuples(index=False), sources):
        if row.error is not pd.NA:
            continue
        d = dng.load(source)
        for column in dngdask.METADATA_COLUMNS:
            if column in ("source", "error"):
                continue
            key, _, part = column.partition("_")
            if column.startswith(("gps_", "noise_profile_")):
                key, part = column.rsplit("_", 1)
                value = d[key][part] if d[key] is not None else None
            else:
                value = d[column]
            got = getattr(row, column)
            if value is None:
                assert got is pd.NA, column
            else:
                assert got == value, column
        assert row.orientation == 6


def test_metadata_columns_cover_every_key(make):
    """Each key of dng.load is a column, flattened, or left out on purpose:
    a key added to dng.load fails here until it is placed."""
    keys = set(dng.load(make(raw_of(0))))
    columns = set(dngdask.METADATA_COLUMNS) - {"source", "error"}
    flattened = {c.rsplit("_", 1)[0] for c in columns if c.startswith(("gps_", "noise_profile_"))}
    assert flattened == set(dngdask.FLATTENED)
    plain = columns - {c for c in columns if c.startswith(("gps_", "noise_profile_"))}
    assert plain | flattened | dngdask.METADATA_LEFT_OUT == keys
    assert not plain & dngdask.METADATA_LEFT_OUT


def test_memory_urls_through_fsspec(tmp_path):
    """memory:// lives in this process, so the default (threaded) scheduler
    reads it, not the cluster's processes."""
    paths = write_set(tmp_path, 3)
    urls = []
    for index, path in enumerate(paths):
        url = f"memory://flight/{index}.dng"
        with fsspec.open(url, "wb") as f:
            f.write(Path(path).read_bytes())
        urls.append(url)
    urls.append("memory://flight/absent.dng")
    with dask_scheduler("threads"):
        np.testing.assert_array_equal(dngdask.read_raw(urls[:3]).compute(), serial(paths))
        table = dngdask.read_metadata(urls)
    assert table["width"].tolist()[:3] == [16, 16, 16]
    assert table.loc[3, "error"].startswith("FileNotFoundError")


def dask_scheduler(name):
    import dask

    return dask.config.set(scheduler=name)


def test_without_the_extra(monkeypatch, tmp_path):
    for name in ("dask", "dask.array", "dask.delayed", "dask.base", "pandas"):
        monkeypatch.setitem(sys.modules, name, None)
    path = write_set(tmp_path, 1)
    for call in (dngdask.read_raw, dngdask.read_metadata, dngdask.group_by_shape):
        with pytest.raises(ImportError, match=r"pip install 'dng\[dask\]'"):
            call(path)


@pytest.mark.filterwarnings("ignore:Port .* is already in use")  # the example's dashboard
def test_readme_example_runs(client, tmp_path, monkeypatch):
    """The README's worked example, exactly as written, on a folder of made
    files with one broken file and one whose pixels are damaged: a Zarr
    store equal to the good files and a table of all of them."""
    zarr = _require("zarr")
    text = README.read_text()
    section = text[text.index("## Many files"):]
    (code,) = [block for block in re.findall(r"```python\n(.*?)```", section, re.S)
               if "LocalCluster" in block]
    folder = tmp_path / "flight-042"
    folder.mkdir()
    good = write_set(folder, 6)
    (folder / "f002.dng").write_bytes(b"broken")
    damaged = folder / "f003.dng"  # its directories read, its tiles are no JPEG streams
    damaged.write_bytes(damaged.read_bytes().replace(b"\xff\xd8", b"\0\0"))
    good = [path for path in good if path not in (str(folder / "f002.dng"), str(damaged))]
    monkeypatch.chdir(tmp_path)

    exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})

    stored = zarr.open_array(str(folder / "raw.zarr"), mode="r")[...]
    np.testing.assert_array_equal(stored, serial(good))
    table = pd.read_csv(folder / "metadata.csv")
    assert len(table) == 6 and table["error"].notna().sum() == 2


def test_namespace_shows_only_the_api():
    assert dir(dngdask) == sorted(dngdask.__all__)
    assert {"np", "os", "Any", "Iterable"}.isdisjoint(dir(dngdask))


@pytest.mark.parametrize("per_chunk", [3, 4, 20])
def test_several_files_per_chunk(client, tmp_path, per_chunk):
    paths = write_set(tmp_path, 10)
    stack = dngdask.read_raw(paths, files_per_chunk=per_chunk)
    expected = tuple(min(per_chunk, 10 - k) for k in range(0, 10, per_chunk))
    assert stack.chunks[0] == expected
    np.testing.assert_array_equal(stack.compute(), serial(paths))
    np.testing.assert_array_equal(stack[2:7].compute(), serial(paths[2:7]))


def test_graph_of_ten_thousand_files_is_one_layer(tmp_path):
    """One layer (a map over the sources), whatever their number, built from
    the first file's directories alone."""
    (path,) = write_set(tmp_path, 1)
    stack = dngdask.read_raw([path] * 10_000)
    assert len(stack.__dask_graph__().layers) == 1
    assert stack.shape == (10_000, *CFA)


def test_metadata_and_shapes_read_no_pixel(client, tmp_path):
    """A file whose tile is damaged has its row and its shape: only its
    directories are read; its chunk fails."""
    (good,) = write_set(tmp_path, 1)
    damaged = tmp_path / "damaged.dng"
    data = bytearray(make_dng(raw_of(1), compression=7, tile_size=(8, 6)))
    soi = data.index(b"\xff\xd8")
    data[soi:soi + 2] = b"<x"  # the first tile is no stream
    damaged.write_bytes(bytes(data))
    table = dngdask.read_metadata([good, str(damaged)])
    assert table["error"].isna().all()
    assert dngdask.group_by_shape([good, str(damaged)]) == {CFA: [good, str(damaged)]}
    with pytest.raises(dng.FormatError):
        dngdask.read_raw([good, str(damaged)]).compute()
