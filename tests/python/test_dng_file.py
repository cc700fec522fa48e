"""dng.DngFile: the directories read at once, the pixels when asked for.
Its metadata equals dng.load's without the pixels, on every sample and made
layout and from every kind of source, without a byte of the image data
read; its raw() equals load_raw; damaged pixels fail raw(), not the
metadata."""

from __future__ import annotations

import io
from pathlib import Path

import dnglayouts
import hostile
import numpy as np
import pytest
import test_real_files as real
from conftest import SAMPLES

import dng

SAMPLE_NAMES = sorted(p.name for p in SAMPLES.glob("*.dng")) if SAMPLES.is_dir() else []
MADE = {**dnglayouts.dng_layouts(), **dnglayouts.wide_layouts()}


class CountingFile(io.RawIOBase):
    """A seekable file object over bytes that notes every range read."""

    def __init__(self, data: bytes) -> None:
        self._data, self._pos, self.ranges = data, 0, []

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        self._pos = {0: offset, 1: self._pos + offset, 2: len(self._data) + offset}[whence]
        return self._pos

    def tell(self) -> int:
        return self._pos

    def readinto(self, buffer) -> int:
        chunk = self._data[self._pos:self._pos + len(buffer)]
        buffer[:len(chunk)] = chunk
        self.ranges.append((self._pos, self._pos + len(chunk)))
        self._pos += len(chunk)
        return len(chunk)

    @property
    def bytes_read(self) -> int:
        return sum(end - start for start, end in self.ranges)


def sources(data: bytes, path: Path):
    """Every kind of source: a path, a plain file, a BytesIO, a buffer, a
    file object read by ranges."""
    return {"path": lambda: path, "open-file": lambda: open(path, "rb"),
            "bytesio": lambda: io.BytesIO(data), "memoryview": lambda: memoryview(data),
            "by-ranges": lambda: CountingFile(data)}


def check_against_load(data: bytes, path: Path) -> None:
    try:
        whole = dng.load(path)
    except dng.DngError as error:
        with pytest.raises(type(error)) as caught:
            with dng.DngFile(path) as opened:
                opened.raw()
        assert str(caught.value) == str(error)
        return
    raw = whole.pop("raw")
    for kind, make in sources(data, path).items():
        with dng.DngFile(make(), threads=2) as opened:
            assert list(opened.metadata) == list(whole), kind
            assert not real.differences(opened.metadata, dict(whole), kind)
            assert opened.shape == raw.shape and opened.dtype == raw.dtype, kind
            np.testing.assert_array_equal(opened.raw(), raw)
        assert opened.closed


@pytest.mark.parametrize("name", list(MADE))
def test_made_layouts_read_as_load_reads_them(write, name):
    data = MADE[name][0]
    check_against_load(data, Path(write(data)))


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_samples_read_as_load_reads_them(samples, name):
    path = samples / name
    check_against_load(path.read_bytes(), path)


def test_metadata_reads_no_byte_of_the_image(samples):
    """The HERO6 sample's metadata costs its directories and the values they
    point to: no range read touches a tile."""
    tifffile = real.need_module("tifffile")
    path = samples / "gopro-hero6-sdk-cfa-ljpeg-tiled.dng"
    data = path.read_bytes()
    with tifffile.TiffFile(path) as tif:
        page = tif.pages.first.pages[0]
        tiles = list(zip(page.dataoffsets, page.databytecounts))
    counting = CountingFile(data)
    with dng.DngFile(counting) as opened:
        assert not real.differences(opened.metadata, dng.read_metadata(path), "metadata")
    for start, end in counting.ranges:
        for offset, count in tiles:
            assert end <= offset or start >= offset + count, (start, end, offset)
    assert counting.bytes_read < 64 << 10  # of a 17 MB file
    print(f"metadata: {counting.bytes_read} bytes of {len(data)}, "
          f"{len(counting.ranges)} reads")


def test_damaged_pixels_fail_raw_not_the_metadata(samples):
    path = samples / "apple-iphone12pro-proraw-linearraw-ljpeg-tiled-mm-truncated.dng"
    metadata = dng.read_metadata(path)
    assert metadata["model"] == "iPhone 12 Pro" and metadata["raw_ifd"] == "SubIFD 0"
    with dng.DngFile(path) as opened:
        with pytest.raises(dng.FormatError, match=": File is truncated: piece 0 at offset") as caught:
            opened.raw()
    assert caught.value.filename == str(path)


def test_a_failed_open_names_the_path(write):
    path = write(b"II*\x00" + bytes(4))
    with pytest.raises(dng.FormatError) as caught:
        dng.DngFile(path)
    assert caught.value.filename == str(path)


def test_repr_closed_and_reread(write):
    data, raw = next(iter(MADE.values()))
    opened = dng.DngFile(io.BytesIO(data))
    text = repr(opened)
    assert text.startswith("<dng.DngFile ") and " x ".join(map(str, raw.shape)) in text
    assert len(text) < 200
    np.testing.assert_array_equal(opened.raw(), opened.raw())  # read afresh each time
    opened.close()
    assert "closed" in repr(opened) and opened.metadata["width"] == raw.shape[1]
    with pytest.raises(ValueError, match="closed"):
        opened.raw()


@pytest.mark.parametrize("threads", [1, 2])
def test_load_reads_a_seekable_file_object_by_ranges(threads):
    """dng.load on a file object that seeks reads what it needs, not the
    whole file into memory first, and gets what a path gives."""
    real.need_module("imagecodecs")
    data = hostile.lossy_tile_dng(30, 20, hostile.LOSSY_JPEG, (16, 16), [hostile.flat_jpeg(16)] * 4)
    counting = CountingFile(data)
    np.testing.assert_array_equal(dng.load_raw(counting, threads=threads),
                                  dng.load_raw(io.BytesIO(data)))
    assert len(counting.ranges) > 1


class CountingReader(io.RawIOBase):
    """A file object that seeks and reads in place (so the core reads it by
    ranges) and notes where each read starts."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)
        self.starts: list[int] = []

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._data.seek(offset, whence)

    def tell(self) -> int:
        return self._data.tell()

    def readinto(self, buffer) -> int:  # type: ignore[override]
        self.starts.append(self._data.tell())
        return self._data.readinto(buffer)


@pytest.mark.parametrize("options", [dict(stage=2), dict(stage=3),
                                     dict(look=True, transfer=True, bits=8)])
def test_develop_on_an_open_file_reads_no_directory_again(make, options):
    """DngFile.develop works from the directories read when the file was
    opened: neither the header nor IFD0 is read again, at any stage."""
    raw = np.random.default_rng(1).integers(0, 4096, (24, 32), dtype=np.uint16)
    data = Path(make(raw, bits_per_sample=12)).read_bytes()
    ifd0 = int.from_bytes(data[4:8], "little")
    reader = CountingReader(data)
    with dng.DngFile(reader) as f:
        assert 0 in reader.starts and ifd0 in reader.starts  # opening read them
        reader.starts.clear()
        image = f.develop(**options).image
        assert reader.starts, "the pixels are read from the file object"
        assert 0 not in reader.starts and ifd0 not in reader.starts
    assert np.array_equal(image, dng.develop(memoryview(data), **options).image)
