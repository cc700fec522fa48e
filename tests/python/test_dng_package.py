"""The public package dng against the frozen _dng and independent readers.

Drop-in: every file _dng reads (the samples, the builder's layouts, hostile
files, cut and changed copies), dng.load reads to the same 45 keys (order,
Python types, values; arrays of the same dtype and shape), followed by its
own keys. Every file _dng refuses, dng refuses with the same message where
the case is the same, as a DngError; where dng reads more (the raw image in
IFD0, packed samples, uncompressed tiles) it may read on. A file with a tag
stored as a type the format does not give it, or a raw image of a sample
count the wide rules refuse, is read by dng's own rules
(parted_by_wide_rules).

Then the sources dng.load takes, its exceptions, and the layouts only it
reads against LibRaw (rawpy), tifffile with imagecodecs and dngbuild's NumPy
packing reference.
"""

from __future__ import annotations

import bz2
import errno
import gzip
import importlib.metadata
import io
import lzma
import mmap
import os
import random
import re
import socket
import tarfile
import threading
import zipfile
import zlib
from pathlib import Path

import fsspec

import dngbuild
import dnglayouts
import hostile
import numpy as np
import pytest
import test_real_files as real
import test_robustness as rob
import tifftypes
from conftest import SAMPLES, require_samples, unnamed
from dngbuild import LONG, Chunks, Entry
from test_robustness import dng_outcome

import _dng
import dng
from dng import _source

NEW_KEYS = ["raw_ifd", "orientation", "capture_time", "gps", "lens_make", "lens_model",
            "exposure_program", "baseline_noise", "baseline_sharpness", "linear_response_limit",
            "profile_name"]
NO_RAW_EXACT = "No CFA or LinearRaw IFD found in DNG SubIFDs"
NO_RAW_WIDE = "No CFA or LinearRaw image found in IFD0 or its SubIFDs"
MAGIC_LANTERN = "canon-550d-magiclantern-cfa-uncompressed-14bit-ifd0.dng"
OIIO_VALID = "synthetic-oiio-valid-32x32.dng"
APERTUS = "apertus-axiom-beta-cfa-12bit-2x2-ifd0.dng"
GPR = "gopro-hero6-cfa-vc5-compression9-ifd0.gpr"
# Refusals of compressions that a build with its optional lossy decoders reads.
LOSSY = {"Unsupported compression: 34892 (lossy JPEG)", "Unsupported compression: 52546 (JPEG XL)"}


def assert_same_record(ours: dict, theirs: dict) -> None:
    """dng's result holds _dng's 45 keys first, equal key by key, then its own."""
    assert len(theirs) == 45
    assert list(ours)[:45] == list(theirs)
    for key in theirs:
        assert rob.same(ours[key], theirs[key]), key
    assert ours["raw"].shape == theirs["raw"].shape
    assert list(ours)[45:] == NEW_KEYS


def dng_counterpart(error: BaseException):
    """What dng must say where _dng raised `error`: (class name, message),
    or None where dng reads further than _dng and may read the file or stop
    at any later point."""
    message = str(error)
    if isinstance(error, MemoryError):
        return ("MemoryError", message)
    if not isinstance(error, RuntimeError):  # ValueError, UnicodeDecodeError
        return ("FormatError", message)
    if message in (NO_RAW_EXACT, "Missing StripOffsets or StripByteCounts"):
        return None  # dng also looks at IFD0, and reads uncompressed tiles
    m = re.fullmatch(r"Unsupported compression: (\d+)\. Only uncompressed \(1\) and LJPEG \(7\) "
                     r"are supported\.", message)
    if m:
        n = int(m[1])
        if n in (34892, 52546):
            return None  # dng decodes lossy JPEG and JPEG XL
        name = {2: "CCITT RLE", 5: "LZW", 6: "old-style JPEG", 8: "Deflate", 9: "VC-5",
                32773: "PackBits", 32946: "Deflate", 34892: "lossy JPEG",
                52546: "JPEG XL"}.get(n, "unknown")
        return ("UnsupportedError", f"Unsupported compression: {n} ({name})")
    m = re.fullmatch(r"Unsupported BitsPerSample for uncompressed: (\d+)\. Only 16-bit is supported\.",
                     message)
    if m:
        if 8 <= int(m[1]) <= 16:
            return None  # packed samples
        return ("UnsupportedError", f"Unsupported BitsPerSample for uncompressed: {m[1]}. "
                                    "Only 8- to 16-bit samples are supported.")
    if message.startswith("Unsupported JPEG frame marker: "):
        return None  # dng decodes DCT frames under Compression 7
    return ("FormatError", message)


SAMPLES_REFUSED = re.compile(r"(CFA|LinearRaw) image must have SamplesPerPixel .*, not \d+")
TRUNCATED = re.compile(r"File is truncated: piece \d+ at offset (\d+) len (\d+) \(file size \d+\)")
NOT_COVERED = re.compile(r"Strips or tiles do not cover the raw image: (\d+) of (\d+) pieces present")


def parted_by_wide_rules(path, theirs, ours) -> bool:
    """Whether the wide rules account for dng's outcome differing from
    _dng's: a tag stored as a type the format does not give it (dng reads
    the value by its type, passes over a type code TIFF does not define, or
    refuses a type that cannot hold the tag; _dng reads the bytes at its
    reader's width), or a raw image whose SamplesPerPixel dng refuses before
    reading its pixels. A piece past the end of the file is named a
    truncation where _dng fails to read it, at the same offset and length;
    a raw image that its pieces do not cover is refused before any is read,
    where _dng reads zeros where no piece is (or fails in a piece)."""
    if isinstance(ours, tuple) and (m := TRUNCATED.fullmatch(ours[1])):
        return str(theirs) == f"Read failed at offset {m[1]} len {m[2]}"
    if isinstance(ours, tuple) and (m := NOT_COVERED.fullmatch(ours[1])):
        return int(m[1]) < int(m[2])
    if isinstance(ours, tuple) and (m := SAMPLES_REFUSED.fullmatch(ours[1])):
        if not isinstance(theirs, dict):
            return True  # _dng fails on reading the pixels
        cfa = theirs["photometric_interpretation"] == 32803
        return (m[1] == "CFA") == cfa and ours[1].endswith(f", not {theirs['samples_per_pixel']}")
    return bool(tifftypes.off_format_entries(Path(path).read_bytes()))


def check_drop_in(path, **options):
    """dng.load against _dng.load_dng on one file; returns dng's outcome.
    Where the wide rules read a file differently (parted_by_wide_rules),
    dng's outcome need only be documented."""
    try:
        theirs = _dng.load_dng(str(path))
    except (RuntimeError, ValueError, UnicodeDecodeError, MemoryError) as e:
        theirs = e
    ours = dng_outcome(str(path), **options)
    try:
        if isinstance(theirs, dict):
            assert isinstance(ours, dict), f"_dng reads it, dng says {ours}"
            assert_same_record(ours, theirs)
            return ours
        expected = dng_counterpart(theirs)
        if isinstance(ours, dict):
            assert expected is None or expected[1] in LOSSY, f"_dng: {theirs!r}, dng reads it"
        elif expected is not None:
            assert ours[0] == expected[0] and (ours[0] == "MemoryError" or ours[1] == expected[1]), (
                f"_dng: {theirs!r}")
    except AssertionError:
        if not parted_by_wide_rules(path, theirs, ours):
            raise
    return ours


def sample_names() -> list[str]:
    if not SAMPLES.is_dir():
        return ["(samples missing)"]
    return sorted(p.name for p in SAMPLES.iterdir() if p.suffix in (".dng", ".gpr"))


def test_the_distribution_has_the_package_version():
    """One version: the installed distribution's is dng.__version__ (the
    frozen _dng keeps its own, tested in test_module.py)."""
    assert importlib.metadata.version("dng") == dng.__version__


# ----------------------------------------------------------------------------
# Drop-in for _dng


@pytest.mark.parametrize("name", sample_names())
def test_samples_as__dng_reads_them(name):
    check_drop_in(require_samples() / name)


LAYOUTS = dnglayouts.dng_layouts()


@pytest.mark.parametrize("name", list(LAYOUTS))
def test_builder_layouts_as__dng_reads_them(name, write):
    data, raw = LAYOUTS[name]
    path = write(data)
    ours = check_drop_in(path)
    np.testing.assert_array_equal(ours["raw"], raw)
    # Pieces decoded on one thread or several give the same record.
    for threads in (1, 3):
        assert rob.same(dng.load(path, threads=threads), ours)


@pytest.mark.parametrize("name", list(LAYOUTS) + [f"sample:{n}" for n in sample_names()])
def test_cut_or_changed_files_as__dng_reads_them(name, tmp_path):
    """test_robustness's variants of every layout and sample: where _dng
    reads one, dng reads it the same; where _dng refuses one, dng refuses
    it with the same message (or reads further)."""
    if name.startswith("sample:"):
        data = (require_samples() / name[7:]).read_bytes()
        name = name[7:]
    else:
        data = LAYOUTS[name][0]
    rng = random.Random(name)  # test_robustness's variants
    path = tmp_path / "variant.dng"
    for cut in rob.truncations(len(data), rng):
        path.write_bytes(data[:cut])
        check_drop_in(path)
    for variant in rob.flipped(data, rng, 30):
        path.write_bytes(variant)
        check_drop_in(path)


HOSTILE = {
    "uncompressed-bomb-inside": lambda: hostile.uncompressed_bomb(inside=True),
    "uncompressed-bomb-beyond": lambda: hostile.uncompressed_bomb(inside=False),
    "ljpeg-image-bomb": hostile.ljpeg_image_bomb,
    "repeated-subifds": lambda: hostile.repeated_subifds(4000, 100),
    "repeated-tiles": lambda: hostile.repeated_tiles(20000),
    "repeated-large-tiles": lambda: hostile.repeated_tiles(80, 16, padded_to=1 << 20),
    "ljpeg-frame-bomb": lambda: hostile.ljpeg_frame_bomb(1, side=2049),
    **{f"small-{k}-{bo}": (lambda make=make, bo=bo: make(bo)[0])
       for k, make in enumerate([
           lambda bo: rob.uncompressed(64, 64, np.zeros(0, np.uint16), bo),
           lambda bo: rob.uncompressed(40, 120, np.arange(40 * 30, dtype=np.uint16), bo),
           rob.no_frame_header, rob.short_entropy_data, rob.shared_tiles,
           rob.subifd_listed_400_times])
       for bo in "<>"},
}


@pytest.mark.parametrize("name", list(HOSTILE))
def test_hostile_files_as__dng_reads_them(name, write):
    check_drop_in(write(HOSTILE[name]()))


def test_failing_files_as__dng_fails(write, tmp_path):
    for data in rob.parser_failures():
        assert isinstance(check_drop_in(write(data)), tuple)
    with pytest.raises(FileNotFoundError):
        dng.load(str(tmp_path / "missing.dng"))


@pytest.mark.parametrize("options, theirs, ours", [
    (dict(raw_tags={"Compression": None}),
     "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported.",
     "Unsupported compression: 0 (unknown)"),
    (dict(raw_tags={"Compression": 5}),
     "Unsupported compression: 5. Only uncompressed (1) and LJPEG (7) are supported.",
     "Unsupported compression: 5 (LZW)"),
    (dict(raw_tags={"BitsPerSample": [4]}),
     "Unsupported BitsPerSample for uncompressed: 4. Only 16-bit is supported.",
     "Unsupported BitsPerSample for uncompressed: 4. Only 8- to 16-bit samples are supported."),
    (dict(raw_tags={"StripByteCounts": None}), "Missing StripOffsets or StripByteCounts",
     "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"),
    (dict(raw_tags={"Compression": 7, "StripOffsets": None}),
     "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts",
     "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"),
    (dict(raw_in_ifd0=True, ifd0_tags={"PhotometricInterpretation": 2}), NO_RAW_EXACT, NO_RAW_WIDE),
    # IFD0 flagged as a reduced-resolution image is no raw image for dng.
    (dict(raw_in_ifd0=True, ifd0_tags={"NewSubfileType": 1}), NO_RAW_EXACT, NO_RAW_WIDE),
])
def test_refusals_worded_for_what_dng_reads(make, options, theirs, ours):
    path = make(np.zeros((4, 4), np.uint16), **options)
    with pytest.raises(RuntimeError) as exact:
        _dng.load_dng(path)
    with pytest.raises(dng.DngError) as wide:
        dng.load(path)
    assert (str(exact.value), unnamed(wide.value)) == (theirs, ours)
    kind = dng.UnsupportedError if ours.startswith("Unsupported") else dng.FormatError
    assert type(wide.value) is kind


def test_ifd0_raw_gives_the_record_of_its_subifd_twin(make):
    """The raw image in IFD0 (no SubIFDs) gives dng the 45 keys _dng gives
    for the same image in a SubIFD."""
    raw = dnglayouts._scene((12, 16), 14, 5)
    options = dict(bits_per_sample=14, compression=7, tile_size=(8, 8), thumbnail=False,
                   raw_tags=dnglayouts._ALL_RAW_TAGS)
    in_sub = _dng.load_dng(make(raw, **options))
    in_ifd0 = dng.load(make(raw, raw_in_ifd0=True, **options))
    assert_same_record(in_ifd0, in_sub)
    assert in_ifd0["raw_ifd"] == "IFD0"
    assert dng.load(make(raw, **options))["raw_ifd"] == "SubIFD 0"


# ----------------------------------------------------------------------------
# Sources


class ReaderWithoutFileno:
    """A stream that can read and seek, and no more (no fileno, no tell)."""

    def __init__(self, f):
        self._f = f

    def read(self, n=-1):
        return self._f.read(n)

    def seek(self, offset, whence=0):
        return self._f.seek(offset, whence)


PREFIX = b"\x89 not the file " * 37  # an embedded TIFF starts after this


def source_of(kind: str, path: Path, tmp_path: Path, close: list):
    """The file at `path` as a source of the given kind."""
    data = path.read_bytes()
    embedded = tmp_path / "embedded.bin"
    embedded.write_bytes(PREFIX + data)

    def opened(p, offset=0, mode="rb", **options):
        f = open(p, mode, **options)  # a path or a descriptor
        close.append(f)
        if offset:
            f.seek(offset)
        return f

    def kept(f):
        close.append(f)
        return f

    def stored(name: str, content: bytes) -> Path:
        p = tmp_path / name
        p.write_bytes(content)
        return p

    if kind == "str":
        return str(path)
    if kind == "pathlib":
        return path
    if kind == "bytes-path":
        return os.fsencode(path)
    if kind == "open-file":
        return opened(path)
    if kind == "open-file-after-prefix":
        f = opened(embedded)
        f.read(3)  # buffered ahead; tell() is what counts
        f.seek(len(PREFIX))
        return f
    if kind == "unbuffered-file":  # an io.FileIO
        return opened(embedded, len(PREFIX), buffering=0)
    if kind == "read-write-file":  # an io.BufferedRandom
        return opened(stored("copy.dng", PREFIX + data), len(PREFIX), mode="r+b")
    # Compressed streams over a file of their own: the descriptor holds the
    # compressed bytes.
    if kind == "gzip":
        return kept(gzip.open(stored("f.dng.gz", gzip.compress(data, compresslevel=1))))
    if kind == "bz2":
        return kept(bz2.open(stored("f.dng.bz2", bz2.compress(data, compresslevel=1))))
    if kind == "lzma":
        return kept(lzma.open(stored("f.dng.xz", lzma.compress(data, preset=0))))
    # Archive members, stored uncompressed after other members: the
    # descriptor is the archive's, positioned elsewhere.
    if kind == "zip-member":
        archive = tmp_path / "f.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("first.bin", PREFIX)
            z.writestr("f.dng", data)
        return kept(kept(zipfile.ZipFile(archive)).open("f.dng"))
    if kind == "tar-member":
        archive = tmp_path / "f.tar"
        with tarfile.open(archive, "w") as t:
            for name, content in (("first.bin", PREFIX), ("f.dng", data)):
                info = tarfile.TarInfo(name)
                info.size = len(content)
                t.addfile(info, io.BytesIO(content))
        return kept(kept(tarfile.open(archive)).extractfile("f.dng"))
    if kind == "fsspec-memory":
        fs = fsspec.filesystem("memory")
        fs.pipe(f"/{tmp_path.name}/f.dng", data)
        close.append(Removed(fs, f"/{tmp_path.name}/f.dng"))
        return kept(fs.open(f"/{tmp_path.name}/f.dng", "rb"))
    if kind == "fsspec-local":  # a wrapper of an open file, no io class
        return kept(fsspec.open(str(path), "rb").open())
    if kind == "bytesio":
        return io.BytesIO(data)
    if kind == "bytesio-after-prefix":
        b = io.BytesIO(PREFIX + data)
        b.seek(len(PREFIX))
        return b
    if kind == "memoryview":
        return memoryview(data)
    if kind == "mmap":
        m = mmap.mmap(opened(path).fileno(), 0, access=mmap.ACCESS_READ)
        close.append(m)
        return m
    if kind == "reader-without-fileno":
        return ReaderWithoutFileno(opened(embedded, len(PREFIX)))
    if kind == "pipe":  # a descriptor that is no regular file
        r, w = os.pipe()
        close.append(Joined(fed(open(w, "wb"), data)))
        return opened(r)
    if kind == "socket":
        ours, theirs = socket.socketpair()
        close.append(ours)
        close.append(Joined(fed(theirs.makefile("wb"), data, theirs)))
        return opened_socket(ours, close)
    raise ValueError(kind)


def fed(f, data: bytes, *more) -> threading.Thread:
    """A thread that writes data to f and closes it (and `more`)."""

    def feed():
        with f:
            f.write(data)
        for m in more:
            m.close()

    writer = threading.Thread(target=feed)
    writer.start()
    return writer


def opened_socket(sock, close: list):
    f = sock.makefile("rb")  # a BufferedReader over a SocketIO
    close.append(f)
    return f


class Joined:
    def __init__(self, thread):
        self.thread = thread

    def close(self):
        self.thread.join()


class Removed:
    def __init__(self, fs, path):
        self.fs, self.path = fs, path

    def close(self):
        if self.fs.exists(self.path):  # the kind may be made more than once
            self.fs.rm(self.path)


# Each kind of source and the call of the core it takes: a path is opened by
# the core, a plain file read through its descriptor, BytesIO and buffers in
# place, a file object that seeks cheaply by ranges (seek and readinto), and
# decompressing streams, archive members, pipes and sockets through their
# read() into memory.
SOURCE_KINDS = {
    "str": "open_path", "pathlib": "open_path", "bytes-path": "open_path",
    "open-file": "open_descriptor", "open-file-after-prefix": "open_descriptor",
    "unbuffered-file": "open_descriptor", "read-write-file": "open_descriptor",
    "gzip": "open_buffer", "bz2": "open_buffer", "lzma": "open_buffer",
    "zip-member": "open_buffer", "tar-member": "open_buffer",
    "fsspec-memory": "open_buffer", "fsspec-local": "open_file",
    "bytesio": "open_buffer", "bytesio-after-prefix": "open_buffer", "memoryview": "open_buffer",
    "mmap": "open_buffer", "reader-without-fileno": "open_buffer", "pipe": "open_buffer",
    "socket": "open_buffer",
}


class CoreCalls:
    """dng._core as _source sees it, noting which way of opening a source is called."""

    def __init__(self, core):
        self._core, self.called = core, []

    def __getattr__(self, name):
        attr = getattr(self._core, name)
        if not name.startswith("open_"):
            return attr

        def call(*args):
            self.called.append(name)
            return attr(*args)

        return call


@pytest.fixture(params=["made", "magic-lantern"])
def subject(request, tmp_path) -> Path:
    """A file only dng reads: packed 12-bit tiles in IFD0, or the Magic
    Lantern sample (14-bit strip in IFD0, 3.9 MB)."""
    if request.param == "magic-lantern":
        return require_samples() / MAGIC_LANTERN
    raw = dnglayouts._scene((40, 52, 3), 12, 8)
    path = tmp_path / "made.dng"
    path.write_bytes(dngbuild.make_dng(raw, ">", raw_in_ifd0=True, packed=True, bits_per_sample=12,
                                       tile_size=(16, 16)))
    return path


@pytest.mark.parametrize("kind", SOURCE_KINDS)
def test_every_source_gives_the_same_result(subject, kind, tmp_path, monkeypatch):
    """The same result from every kind of source, each read the way its kind
    allows: a descriptor only where it reads exactly what the object would."""
    expected = dng.load(str(subject))
    core = CoreCalls(_source._core)
    monkeypatch.setattr(_source, "_core", core)
    close = []
    try:
        result = dng.load(source_of(kind, subject, tmp_path, close))
        assert rob.same(result, expected)
        raw = dng.load_raw(source_of(kind, subject, tmp_path, close))
        assert rob.same(raw, expected["raw"])
        assert core.called == [SOURCE_KINDS[kind]] * 2
        for array in (result["raw"], raw):
            assert array.flags.owndata and array.base is None  # no view of the source
    finally:
        for f in reversed(close):
            f.close()


def test_bytesio_is_not_held_after_the_call():
    data = dnglayouts.wide_layouts()["le-cfa-packed10-strips"][0]
    b = io.BytesIO(data)
    dng.load(b)
    b.seek(0, io.SEEK_END)
    b.write(b"grown")  # a BytesIO cannot grow while its buffer is exported
    b.truncate(10)
    with pytest.raises(dng.FormatError):
        dng.load(b)  # 10 bytes from position len(data) + 5: nothing
    b.seek(0)
    with pytest.raises(dng.FormatError):
        dng.load(b)  # the 10 bytes: no IFD0
    b.truncate(0)


@pytest.mark.parametrize("source, error", [
    (lambda p: open(p, "r"), TypeError),  # text mode
    (lambda p: io.StringIO("II*\0"), TypeError),
    (lambda p: memoryview(Path(p).read_bytes())[::2], TypeError),  # not contiguous
    (lambda p: 42, TypeError),
    (lambda p: None, TypeError),
])
def test_sources_that_are_no_binary_file(source, error, make):
    s = source(make(np.zeros((2, 2), np.uint16)))
    try:
        with pytest.raises(error):
            dng.load(s)
    finally:
        if hasattr(s, "close"):
            s.close()


@pytest.mark.parametrize("convert", [str, Path, os.fsencode, lambda p: bytearray(os.fsencode(p))],
                         ids=["str", "pathlib", "bytes", "bytearray"])
@pytest.mark.parametrize("fn", [dng.load, dng.load_raw])
@pytest.mark.parametrize("tail", ["\0", "\0junk", "\0/../other.dng"])
def test_paths_with_a_nul_byte_are_refused(make, convert, fn, tail):
    """The file system would end the path at the NUL and open the file named
    before it, which exists here: refused as open() refuses it."""
    path = make(np.zeros((2, 2), np.uint16))
    with pytest.raises(ValueError) as err:
        fn(convert(path + tail))
    assert str(err.value) == "embedded null byte"


MADE = dngbuild.make_dng(np.arange(16, dtype=np.uint16).reshape(4, 4))


@pytest.mark.parametrize("source", [
    MADE,
    bytearray(MADE),
    dngbuild.make_dng(np.arange(16, dtype=np.uint16).reshape(4, 4), ">"),
    b"II+\0\x08\0\x00\0" + bytes(8),  # BigTIFF
    b"II*\0",  # a header alone
    b"x" * 4096,  # longer than any path (PATH_MAX counts the final NUL)
    b"x" * 100_000,
], ids=["little-endian", "bytearray", "big-endian", "bigtiff", "header-alone", "path-max",
        "100-kb"])
@pytest.mark.parametrize("fn", [dng.load, dng.load_raw])
def test_bytes_holding_a_file_are_a_type_error(source, fn):
    """Bytes are a path, as in _dng; bytes that can only be a file's contents
    say how to pass them, with a short message."""
    with pytest.raises(TypeError, match=r"io\.BytesIO\(data\) or memoryview\(data\)$") as err:
        fn(source)
    assert len(str(err.value)) < 200


def test_bytes_just_short_of_path_max_are_still_a_path(tmp_path):
    """4095 bytes can be a path: the file system, not dng, says it is too long."""
    limit = os.pathconf("/", "PC_PATH_MAX") if hasattr(os, "pathconf") else 4096
    base = os.fsencode(tmp_path) + b"/"
    name = (base + b"d/" * ((limit - 2 - len(base)) // 2)).ljust(limit - 1, b"x")
    assert len(name) == limit - 1
    with pytest.raises(OSError) as err:
        dng.load(name)
    assert err.value.errno in (errno.ENOENT, errno.ENAMETOOLONG)


@pytest.mark.parametrize("threads", [0, -1])
def test_threads_below_one_are_a_value_error(make, threads):
    with pytest.raises(ValueError, match="^threads must be None or at least 1$"):
        dng.load(make(np.zeros((2, 2), np.uint16)), threads=threads)


@pytest.mark.parametrize("threads", [True, False, 2.0, "2", np.float64(2)])
@pytest.mark.parametrize("fn", [dng.load, dng.load_raw])
def test_threads_of_another_type_are_a_type_error(make, fn, threads):
    """True is an int to Python, but no thread count."""
    with pytest.raises(TypeError, match=f"^threads must be None or an int, not {type(threads).__name__}$"):
        fn(make(np.zeros((2, 2), np.uint16)), threads=threads)


def test_threads_of_int_types_are_taken(make):
    path = make(np.zeros((2, 2), np.uint16))
    for threads in (None, 1, 3, np.int64(2)):
        assert dng.load_raw(path, threads=threads).shape == (2, 2)


# ----------------------------------------------------------------------------
# Exceptions


@pytest.mark.parametrize("convert, filename", [
    (str, str),
    (Path, str),
    (os.fsencode, os.fsencode),
    (lambda p: bytearray(os.fsencode(p)), os.fsencode),
], ids=["str", "pathlib", "bytes", "bytearray"])
@pytest.mark.parametrize("fn", [dng.load, dng.load_raw, dng.read_metadata, dng.develop,
                                lambda source: dng.DngFile(source).raw()],
                         ids=["load", "load_raw", "read_metadata", "develop", "DngFile.raw"])
@pytest.mark.parametrize("cut", [200, None], ids=["directories-cut", "pixels-cut"])
def test_a_failed_load_names_its_file(write, fn, convert, filename, cut):
    """A DngError for a path carries it as filename (as OSError does, the
    path as given) and names it in its text, "path: message", the message
    being that of the same file from memory; from memory nothing is named."""
    data = dngbuild.make_dng(np.zeros((64, 64), np.uint16))
    data = data[:cut] if cut else data[:len(data) - 4000]
    path = write(data)
    if fn is dng.read_metadata and cut is None:
        return  # the metadata reads; the pixels are what is cut
    with pytest.raises(dng.FormatError) as from_memory:
        fn(io.BytesIO(data))
    with pytest.raises(dng.FormatError) as from_path:
        fn(convert(path))
    assert from_path.value.filename == filename(path)
    assert type(from_path.value.filename) is type(filename(path))
    assert from_memory.value.filename is None
    assert from_path.value.args == (f"{path}: {from_memory.value}",)


@pytest.mark.parametrize("fn", [dng.load, dng.load_raw])
def test_paths_that_cannot_be_opened(fn, tmp_path):
    missing = tmp_path / "missing.dng"
    for source in (str(missing), missing):
        with pytest.raises(FileNotFoundError) as err:
            fn(source)
        assert (err.value.errno, err.value.filename) == (errno.ENOENT, str(missing))
    with pytest.raises(IsADirectoryError) as err:
        fn(tmp_path)
    assert (err.value.errno, err.value.filename) == (errno.EISDIR, str(tmp_path))
    if os.geteuid() == 0:
        return  # root opens any file whatever its mode
    locked = tmp_path / "locked.dng"
    locked.write_bytes(b"II*\0")
    locked.chmod(0)
    with pytest.raises(PermissionError) as err:
        fn(locked)
    assert (err.value.errno, err.value.filename) == (errno.EACCES, str(locked))


class RangeReader(io.RawIOBase):
    """A file object read by ranges whose seek() returns None, as some
    hand-written ones do; readinto raises `fail` from its `after`-th call on."""

    def __init__(self, data, fail=None, after=0):
        self._bytes, self._fail, self._calls = io.BytesIO(data), fail, after

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, *position):
        self._bytes.seek(*position)

    def tell(self):
        return self._bytes.tell()

    def readinto(self, buffer):
        self._calls -= 1
        if self._fail is not None and self._calls < 0:
            raise self._fail
        return self._bytes.readinto(buffer)


@pytest.mark.parametrize("fn", [dng.load_raw, dng.read_metadata,
                                lambda source: dng.develop(source, stage=2)])
def test_file_objects_read_by_ranges(make, fn):
    """A seek() that returns None is asked tell(); an exception a file
    object raises while it is read is the FormatError's cause; Ctrl-C is
    raised as it is."""
    data = Path(make(np.arange(64 * 48, dtype=np.uint16).reshape(48, 64))).read_bytes()
    expected = fn(io.BytesIO(data))
    got = fn(RangeReader(data))
    if isinstance(expected, dict):
        assert got.keys() == expected.keys()
    else:
        got, expected = getattr(got, "image", got), getattr(expected, "image", expected)
        np.testing.assert_array_equal(got, expected)
    with pytest.raises(dng.FormatError, match="^Read failed at offset") as caught:
        fn(RangeReader(data, OSError("connection reset"), after=1))
    assert isinstance(caught.value.__cause__, OSError)
    with pytest.raises(KeyboardInterrupt):
        fn(RangeReader(data, KeyboardInterrupt(), after=1))


@pytest.mark.parametrize("fn", [dng.load_many, lambda s: dng.load_many(s, raw_only=True)])
@pytest.mark.parametrize("source", ["photo.dng", b"photo.dng", Path("photo.dng")])
def test_one_path_is_no_batch(fn, source):
    with pytest.raises(TypeError, match="not a single"):
        fn(source)


def deflate_file(bo: str = "<") -> bytes:
    raw = dnglayouts._scene((8, 12), 16, 3)
    data = zlib.compress(raw.astype(bo + "u2").tobytes())
    return dngbuild.make_dng(raw, bo, thumbnail=False, raw_tags={
        "Compression": 8, "StripOffsets": Entry("StripOffsets", LONG, Chunks([data])),
        "StripByteCounts": Entry("StripByteCounts", LONG, len(data))})


def planar_file(bits: int, bo: str = "<") -> bytes:
    """Linear raw of three samples stored as three planes, one strip each."""
    raw = dnglayouts._scene((6, 10, 3), bits, 4)
    planes = [dngbuild.pack_samples(raw[:, :, k], bits) for k in range(3)]
    return dngbuild.make_dng(raw, bo, thumbnail=False, bits_per_sample=bits, raw_tags={
        "PlanarConfiguration": 2, "RowsPerStrip": 6,
        "StripOffsets": Entry("StripOffsets", LONG, Chunks(planes)),
        "StripByteCounts": Entry("StripByteCounts", LONG, Chunks(planes).byte_counts())})


def bits_file(bits: int) -> bytes:
    return dngbuild.make_dng(np.zeros((4, 4), np.uint16), raw_tags={"BitsPerSample": [bits]})


@pytest.mark.parametrize("make_file, message", [
    (lambda: (require_samples() / GPR).read_bytes(), "Unsupported compression: 9 (VC-5)"),
    (deflate_file, "Unsupported compression: 8 (Deflate)"),
    (lambda: bits_file(4),
     "Unsupported BitsPerSample for uncompressed: 4. Only 8- to 16-bit samples are supported."),
    (lambda: bits_file(32),
     "Unsupported BitsPerSample for uncompressed: 32. Only 8- to 16-bit samples are supported."),
], ids=["vc5-sample", "deflate", "bits-4", "bits-32"])
def test_valid_files_this_build_does_not_read(write, make_file, message):
    path = write(make_file())
    for fn in (dng.load, dng.load_raw):
        with pytest.raises(dng.UnsupportedError) as err:
            fn(path)
        assert unnamed(err.value) == message
        assert isinstance(err.value, dng.DngError) and isinstance(err.value, RuntimeError)


@pytest.mark.parametrize("make_file, expected", [
    (deflate_file, dnglayouts._scene((8, 12), 16, 3)),
    (lambda: planar_file(12), np.moveaxis(dnglayouts._scene((6, 10, 3), 12, 4), -1, 0)),
], ids=["deflate", "planar"])
def test_the_unsupported_made_files_are_valid(make_file, expected):
    """tifffile reads the made Deflate and planar files: they are refused
    for their coding, not for a fault."""
    np.testing.assert_array_equal(tifffile_reads(make_file(), in_ifd0=False), expected)


@pytest.mark.parametrize("name, message", [
    # 140 tiles, one listed (its stream is no JPEG: the tile data was cut out)
    ("canon-350d-adc-cfa-ljpeg-tiled-mm-stub.dng",
     "Strips or tiles do not cover the raw image: 1 of 140 pieces present"),
    ("apple-iphone12pro-proraw-linearraw-ljpeg-tiled-mm-truncated.dng",
     "File is truncated: piece 0 at offset 5575128 len 334859 (file size 64104)"),
    ("synthetic-oiio-truncated.dng",
     "File is truncated: piece 0 at offset 208 len 2048 (file size 1024)"),
    ("synthetic-oiio-bomb-32000x32000.dng",
     "File is truncated: piece 0 at offset 208 len 2048000000 (file size 208)"),
])
def test_damaged_samples_are_a_format_error(name, message):
    path = require_samples() / name
    for source in (str(path), io.BytesIO(path.read_bytes())):
        with pytest.raises(dng.FormatError) as err:
            dng.load(source)
        assert unnamed(err.value) == message
        assert isinstance(err.value, dng.DngError) and isinstance(err.value, RuntimeError)


def test_camera_text_that_is_not_utf8_is_a_format_error(make):
    """_dng raises UnicodeDecodeError; dng a FormatError with its message."""
    path = make(np.zeros((2, 2), np.uint16),
                ifd0_tags={"Model": Entry("Model", dngbuild.ASCII, b"\xc3\x28 model\x00")})
    with pytest.raises(UnicodeDecodeError) as theirs:
        _dng.load_dng(path)
    with pytest.raises(dng.FormatError) as ours:
        dng.load(path)
    assert unnamed(ours.value) == str(theirs.value)
    assert isinstance(ours.value.__cause__, UnicodeDecodeError)
    assert dng.load_raw(path).shape == (2, 2)  # the array alone needs no text


# ----------------------------------------------------------------------------
# The layouts only dng reads, against independent readers


@pytest.mark.parametrize("name", [MAGIC_LANTERN, OIIO_VALID])
def test_ifd0_samples_against_libraw_tifffile_and_exiftool(name):
    """LibRaw's raw_image is the whole stored image (raw_width x
    raw_height, margins included), as dng's array is; every key against
    the tags as tifffile and exiftool read them (test_real_files's rules)."""
    tifffile, rawpy = real.need_module("tifffile"), real.need_module("rawpy")
    path = require_samples() / name
    ours = dng.load(str(path))
    assert ours["raw_ifd"] == "IFD0"
    with rawpy.imread(str(path)) as r:
        assert (r.sizes.raw_height, r.sizes.raw_width) == ours["raw"].shape
        np.testing.assert_array_equal(r.raw_image, ours["raw"])
    with tifffile.TiffFile(str(path)) as tif:
        ifd0 = tif.pages.first
        np.testing.assert_array_equal(ifd0.asarray(), ours["raw"])
        expected = real.expected_metadata(tif, ifd0, real.exif_tags(path))
    assert [d for k, v in expected.items() for d in real.differences(ours[k], v, k)] == []


def test_apertus_sample_against_tifffile():
    """2 x 2 12-bit packed, RowsPerStrip 1 with one strip for both rows."""
    tifffile = real.need_module("tifffile")
    path = require_samples() / APERTUS
    ours = dng.load(str(path))
    assert (ours["raw_ifd"], ours["bits_per_sample"], ours["raw"].shape) == ("IFD0", 12, (2, 2))
    with tifffile.TiffFile(str(path)) as tif:
        np.testing.assert_array_equal(tif.pages.first.asarray(), ours["raw"])


def tifffile_reads(data: bytes, in_ifd0: bool) -> np.ndarray:
    tifffile = real.need_module("tifffile")
    real.need_module("imagecodecs")
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        page = tif.pages.first if in_ifd0 else tif.pages.first.pages[0]
        return page.asarray()


# (name, make_dng options) of the pieces of a 12 x 20 image.
PIECES = {
    "one-strip": {},
    "strips-dividing": dict(rows_per_strip=4),
    "strips-short-last": dict(rows_per_strip=5),
    "tiles-edges": dict(tile_size=(16, 8)),
}


@pytest.mark.parametrize("bits", [8, 10, 12, 14, 16])
@pytest.mark.parametrize("pieces", list(PIECES))
@pytest.mark.parametrize("bo", ["<", ">"])
@pytest.mark.parametrize("in_ifd0", [False, True], ids=["subifd", "ifd0"])
@pytest.mark.parametrize("spp", [1, 3])
def test_packed_samples_against_tifffile(write, bits, pieces, bo, in_ifd0, spp):
    """dng's array equals the packed image (dngbuild's NumPy reference) and
    tifffile's reading of the file; its 45 keys but compression equal what
    _dng gives for the same image in lossless JPEG."""
    raw = dnglayouts._scene((12, 20) + ((spp,) if spp > 1 else ()), bits, bits)
    options = dict(bits_per_sample=bits, **PIECES[pieces])
    data = dngbuild.make_dng(raw, bo, compression=1, packed=True, raw_in_ifd0=in_ifd0, **options)
    ours = dng.load(write(data))
    np.testing.assert_array_equal(ours["raw"], raw)
    np.testing.assert_array_equal(tifffile_reads(data, in_ifd0).reshape(raw.shape), raw)
    assert ours["raw_ifd"] == ("IFD0" if in_ifd0 else "SubIFD 0")

    twin = _dng.load_dng(write(dngbuild.make_dng(raw, bo, compression=7, thumbnail=False, **options)))
    assert (ours["compression"], twin["compression"]) == (1, 7)
    twin["compression"] = 1
    assert_same_record(ours, twin)


@pytest.mark.parametrize("spp, bits, pieces", [
    (2, 10, "strips-short-last"), (2, 16, "tiles-edges"), (2, 13, "one-strip"),
    (4, 12, "strips-short-last"), (4, 9, "tiles-edges"), (4, 15, "one-strip"),
])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_packed_samples_of_several_per_pixel(write, spp, bits, pieces, bo):
    raw = dnglayouts._scene((12, 20, spp), bits, spp)
    data = dngbuild.make_dng(raw, bo, packed=True, bits_per_sample=bits, **PIECES[pieces])
    np.testing.assert_array_equal(dng.load_raw(write(data)), raw)
    got = tifffile_reads(data, False)
    np.testing.assert_array_equal(got.reshape(raw.shape), raw)


@pytest.mark.parametrize("width", [1, 2, 3, 7])
@pytest.mark.parametrize("bits", [9, 11, 12, 13, 15])
def test_rows_start_on_a_byte_boundary(width, bits, write):
    """Rows of odd bit lengths, one strip and tiles of that width."""
    raw = dnglayouts._scene((5, width), bits, width)
    for pieces in ({}, dict(tile_size=(16, 16))):
        data = dngbuild.make_dng(raw, packed=True, bits_per_sample=bits, **pieces)
        np.testing.assert_array_equal(dng.load_raw(write(data)), raw)


# ----------------------------------------------------------------------------
# Packed pieces: a piece that is there must be whole; missing ones leave zeros

SHORT_PIECE = "Uncompressed strip or tile is shorter than its rows: piece "


def packed_tree(pieces: str, bits: int = 12):
    raw = dnglayouts._scene((12, 20), bits, 1)
    tree = dngbuild.dng_ifds(raw, raw_in_ifd0=True, packed=True, bits_per_sample=bits,
                             **PIECES[pieces])
    counts = tree.find("TileByteCounts") or tree.find("StripByteCounts")
    return raw, tree, counts


@pytest.mark.parametrize("pieces, cut, piece", [
    ("strips-short-last", {0: 1}, 0),
    ("strips-short-last", {1: 30}, 1),
    ("strips-short-last", {2: 1}, 2),  # the short last strip must hold its 2 rows
    ("strips-dividing", {1: 1, 2: 1}, 1),  # the first in piece order
    ("tiles-edges", {3: 1}, 3),  # an edge tile holds every row and column of its tile
    ("tiles-edges", {1: 1, 3: 1}, 1),
])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_packed_piece_shorter_than_its_rows(write, pieces, cut, piece, threads):
    _, tree, counts = packed_tree(pieces)
    counts.value = [n - (n if cut.get(i) == "all" else cut.get(i, 0)) for i, n in enumerate(counts.value)]
    path = write(tree, byteorder=">")
    with pytest.raises(dng.FormatError) as err:
        dng.load(path, threads=threads)
    assert unnamed(err.value) == SHORT_PIECE + str(piece)


@pytest.mark.parametrize("pieces, keep", [
    ("strips-short-last", 2),  # the short last strip missing
    ("strips-dividing", 1),
    ("tiles-edges", 3),
    ("one-strip", 0),
])
def test_missing_packed_pieces_are_refused(write, pieces, keep):
    """Fewer pieces than the image's grid of strips or tiles (and, for
    strips, fewer bytes than its rows) is a damaged file, refused before any
    room is made; _dng's rules read zeros where no piece is."""
    raw, tree, counts = packed_tree(pieces, bits=14)
    offsets = tree.find("TileOffsets") or tree.find("StripOffsets")
    cells = len(offsets.value.pieces)
    offsets.value.pieces = offsets.value.pieces[:keep]
    counts.value = counts.value[:keep]
    path = write(dngbuild.build(tree))
    for threads in (1, 2):
        with pytest.raises(dng.FormatError) as err:
            dng.load_raw(path, threads=threads)
        assert unnamed(err.value) == (
            f"Strips or tiles do not cover the raw image: {keep} of {cells} pieces present")


def test_fewer_strips_than_rows_per_strip_says(write):
    """As the apertus sample: RowsPerStrip 1 and one strip holding both
    rows; the strip is the first row and the second row has no piece."""
    raw = np.array([[100, 200], [300, 400]], np.uint16)
    tree = dngbuild.dng_ifds(raw, raw_in_ifd0=True, packed=True, bits_per_sample=12)
    tree.set("RowsPerStrip", 1)
    data = dngbuild.build(tree)
    expected = np.array([[100, 200], [0, 0]], np.uint16)
    np.testing.assert_array_equal(dng.load_raw(write(data)), expected)
    np.testing.assert_array_equal(tifffile_reads(data, True), expected)


def test_packed_piece_past_the_end_of_the_file(write):
    _, tree, counts = packed_tree("strips-dividing")
    tree.set("StripOffsets", Entry("StripOffsets", LONG, [8, 8, 1 << 20]))
    path = write(tree)
    size = Path(path).stat().st_size
    with pytest.raises(dng.FormatError) as err:
        dng.load(path)
    assert unnamed(err.value) == f"File is truncated: piece 2 at offset 1048576 len 120 (file size {size})"


UNCOVERED = "Strips or tiles do not cover the raw image: "


def strips16_tree(rows_per_strip: int | None, keep: list[int] | None = None,
                  counts: dict[int, int] | None = None):
    """A 12 x 20 16-bit image in strips of rows_per_strip rows (one strip
    when None), keeping the strips `keep` and setting the byte counts
    `counts` (strip -> bytes)."""
    raw = dnglayouts._scene((12, 20), 16, 1)
    tree = dngbuild.dng_ifds(raw, rows_per_strip=rows_per_strip)
    sub = tree.sub_ifds[0]
    offsets, byte_counts = sub.find("StripOffsets"), sub.find("StripByteCounts")
    if keep is not None:
        offsets.value.pieces = [offsets.value.pieces[i] for i in keep]
    sizes = [p.nbytes if isinstance(p, np.ndarray) else len(p) for p in offsets.value.pieces]
    byte_counts.value = [(counts or {}).get(i, n) for i, n in enumerate(sizes)]
    return raw, tree


@pytest.mark.parametrize("rows_per_strip, keep, counts, expected", [
    (4, [0, 1], None, "2 of 3"),  # the last strip missing
    (4, None, {2: 0}, "2 of 3"),  # a strip of 0 bytes is no strip
    (None, None, {0: 0}, "0 of 1"),
    (4, [], None, "0 of 3"),
], ids=["last-missing", "zero-bytes", "one-strip-of-0-bytes", "none"])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_strips_that_do_not_cover_the_image_are_refused(write, rows_per_strip, keep, counts,
                                                        expected, bo):
    """Fewer strips than RowsPerStrip divides the image into, holding fewer
    bytes than the image, are refused before any room is made; _dng's rules
    read the strips end to end and zeros after them."""
    raw, tree = strips16_tree(rows_per_strip, keep, counts)
    path = write(tree, byteorder=bo)
    for threads in (1, 2):
        with pytest.raises(dng.FormatError) as err:
            dng.load_raw(path, threads=threads)
        assert unnamed(err.value) == UNCOVERED + expected + " pieces present"
    read = _dng.load_dng_raw_only(path)
    assert read.shape == raw.shape and not read[-4:].any()


@pytest.mark.parametrize("case", ["one-strip-for-rows-per-strip-1", "short-last-strip"])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_strips_that_cover_the_image_read_as_before(write, case, bo):
    """Covering is by the count of strips or by their bytes: one strip of
    all the rows under RowsPerStrip 1 (as the apertus sample has it) reads
    whole, and a last strip present but short reads, zeros after it."""
    if case == "one-strip-for-rows-per-strip-1":
        raw, tree = strips16_tree(None)
        tree.sub_ifds[0].set("RowsPerStrip", 1)
        expected = raw
    else:
        raw, tree = strips16_tree(4, counts={2: 4 * 20 * 2 - 6})
        expected = raw.copy()
        expected.flat[-3:] = 0
    path = write(tree, byteorder=bo)
    np.testing.assert_array_equal(dng.load_raw(path), expected)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), expected)


@pytest.mark.parametrize("side, bad_rect", [(11000, False), (8000, True)],
                         ids=["11000-square", "8000-square-bad-rectangle"])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_a_declared_image_with_no_strips_is_refused(write, side, bad_rect, bo):
    """Under a kilobyte that declared a 16-bit image of 11000 x 11000 and no
    strip read as zeros and then developed into 2.8 GB; with a bad-pixel
    rectangle, 8000 x 8000 took 16 s to develop. Both are refused before any
    room is made, by load and develop alike (develop weighs the opcode lists
    first: a whole-image rectangle from a file of a kilobyte is too much work
    already)."""
    path = write(hostile.uncovered_image(side, bad_rect, bo))
    for call in (dng.load_raw, dng.develop):
        with pytest.raises(dng.FormatError) as err:
            call(path)
        expected = UNCOVERED + "0 of 1 pieces present"
        if call is dng.develop and bad_rect:
            expected = "Opcode lists ask for more work than the file can hold: 32924045969"
        assert unnamed(err.value) == expected


TRUNCATED_MESSAGE = re.compile(
    r"File is truncated: piece (\d+) at offset (\d+) len (\d+) \(file size (\d+)\)")


@pytest.mark.parametrize("layout", [
    dict(),  # 16-bit strips
    dict(rows_per_strip=5),
    dict(packed=True, bits_per_sample=12, rows_per_strip=4),
    dict(compression=7, tile_size=(16, 8)),
    dict(compression=7, rows_per_strip=6),
], ids=["one-strip", "strips", "packed-strips", "ljpeg-tiles", "ljpeg-strips"])
@pytest.mark.parametrize("cut", [1, 40])
@pytest.mark.parametrize("bo", ["<", ">"])
def test_a_file_cut_short_is_named_truncated(write, layout, cut, bo):
    """The builder writes the pieces last: a file cut short loses the end of
    its last piece, which dng names (the piece, where it lies, the file's
    size) and _dng reports as the read failure of that piece."""
    raw = dnglayouts._scene((12, 20), 12, 1)
    data = dngbuild.make_dng(raw, bo, thumbnail=False, **layout)
    path = write(data[:-cut])
    for threads in (1, 2):
        with pytest.raises(dng.FormatError) as err:
            dng.load_raw(path, threads=threads)
        m = TRUNCATED_MESSAGE.fullmatch(unnamed(err.value))
        assert m, str(err.value)
        piece, offset, length, size = map(int, m.groups())
        assert size == len(data) - cut and offset < size < offset + length
        sub = dngbuild.dng_ifds(raw, thumbnail=False, **layout).sub_ifds[0]
        assert piece == len((sub.find("TileOffsets") or sub.find("StripOffsets")).value.pieces) - 1
    if not layout.get("packed"):
        with pytest.raises(RuntimeError) as err:
            _dng.load_dng(path)
        assert str(err.value) == f"Read failed at offset {offset} len {length}"


def test_packed_pieces_longer_than_their_rows_are_read(write):
    raw, tree, counts = packed_tree("tiles-edges", bits=10)
    offsets = tree.find("TileOffsets")
    offsets.value.pieces = [p + b"\xff" * 7 for p in offsets.value.pieces]
    counts.value = offsets.value.byte_counts()
    np.testing.assert_array_equal(dng.load_raw(write(tree)), raw)


def test_tile_whose_byte_size_wraps_64_bits(write):
    """A 2^31 x 2^30 tile of four 16-bit samples claims 2^64 bytes: a product
    wraps to 0 and the 32-byte piece would pass for whole (it read far
    outside the piece before)."""
    raw = np.arange(16, dtype=np.uint16).reshape(2, 2, 4)
    tree = dngbuild.dng_ifds(raw, raw_in_ifd0=True, packed=True, tile_size=(2, 2))
    tree.set("TileWidth", 1 << 31).set("TileLength", 1 << 30)
    for threads in (1, 2):
        with pytest.raises(dng.FormatError, match=": " + SHORT_PIECE + "0$"):
            dng.load_raw(write(tree), threads=threads)
