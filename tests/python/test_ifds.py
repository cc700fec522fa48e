"""DngFile.ifds, .xmp, .previews and .preview(): every directory with every
tag, values by their declared types and big ones read on request; the
walk bounded against loops and repeats; previews decoded to RGB. Checked
against tifffile (tags) and exiftool (XMP, preview) on the real samples."""

from __future__ import annotations

import enum
import io
import struct
import subprocess

import hostile
import numpy as np
import pytest
from conftest import SAMPLES, unnamed
from test_real_files import need_module, need_program
from dngbuild import (ASCII, BYTE, DOUBLE, FLOAT, IFD, LONG, RATIONAL, SBYTE, SHORT, SLONG,
                      SRATIONAL, SSHORT, UNDEFINED, Chunks, Entry, Ifd, build, dng_ifds,
                      rgb8_image_entries)
from test_dng_file import CountingFile

import dng

SAMPLE_PATHS = (sorted(SAMPLES.glob("*.dng")) + sorted(SAMPLES.glob("*.gpr"))
                if SAMPLES.is_dir() else [])
RAW = (np.arange(16 * 24, dtype=np.uint16).reshape(16, 24) * 37) % 4096


def made(byteorder: str = "<", **options) -> bytes:
    return build(dng_ifds(RAW, **options), byteorder)


def ifd_named(f: dng.DngFile, name: str) -> dng.Ifd:
    return f.ifd(name)


# ---------------------------------------------------------------------------
# Values by declared type

R = dng.Rational
VALUE_CASES = {
    # name: (type, value written, value read)
    "byte-one": (BYTE, 200, 200),
    "byte-many": (BYTE, [1, 4, 0, 0], (1, 4, 0, 0)),
    "sbyte": (SBYTE, [-1, 127, -128], (-1, 127, -128)),
    "short": (SHORT, 65535, 65535),
    "sshort": (SSHORT, [-2, 3], (-2, 3)),
    "long": (LONG, [4294967295, 0], (4294967295, 0)),
    "slong": (SLONG, -2147483648, -2147483648),
    "ifd": (IFD, 1234, 1234),
    "rational": (RATIONAL, (1, 3), R(1, 3)),
    "rational-zero-denominator": (RATIONAL, [(5, 0)], R(5, 0)),
    "srational": (SRATIONAL, [(-1, 4), (7, -2)], (R(-1, 4), R(7, -2))),
    "float": (FLOAT, 0.5, 0.5),
    "double": (DOUBLE, [1e300, -2.5], (1e300, -2.5)),
    "ascii": (ASCII, "Corvel", "Corvel"),
    "ascii-text-after-nul": (ASCII, b"abc\0def\0", "abc"),
    "ascii-not-utf8": (ASCII, b"caf\xe9\0", "caf\xe9"),
    "undefined": (UNDEFINED, b"\x00\x01\x02\x03\x04\x05", b"\x00\x01\x02\x03\x04\x05"),
    "short-none": (SHORT, b"", ()),
}


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("case", sorted(VALUE_CASES))
def test_values_by_declared_type(write, case, byteorder):
    type_code, written, expected = VALUE_CASES[case]
    path = write(made(byteorder, ifd0_tags={65000: Entry(65000, type_code, written)}))
    with dng.DngFile(path) as f:
        entry = f.ifds[0].entry(65000)
        value = f.ifds[0][65000]
    assert value == expected and type(value) is type(expected)
    assert (entry.tag, entry.name, entry.type) == (65000, None, type_code)


def test_rational_float_and_unknown_type(write):
    """float() of a Rational is the quotient, 0.0 over zero; a type code TIFF
    does not define is listed with the value None."""
    assert float(R(1, 4)) == 0.25 and float(R(3, 0)) == 0.0
    path = write(made(ifd0_tags={65001: Entry(65001, 99, b"\1\2\3\4", count=1)}))
    with dng.DngFile(path) as f:
        entry = f.ifds[0].entry(65001)
    assert (entry.type, entry.type_name, entry.value) == (99, "type 99", None)


def test_big_values_read_only_when_asked(write):
    """A value over 256 bytes is a LazyValue in .entries, read by ifd[tag]
    and by the LazyValue; not once the file is closed."""
    blob = bytes(range(256)) * 3
    path = write(made(raw_tags={"OpcodeList2": Entry(51009, UNDEFINED, blob),
                                "LinearizationTable": Entry(50712, SHORT, list(range(200)))}))
    f = dng.DngFile(path)
    raw_ifd = f.ifd("SubIFD 0")
    lazy = raw_ifd.entry("OpcodeList2").value
    assert isinstance(lazy, dng.LazyValue) and lazy.size == 768
    assert raw_ifd["OpcodeList2"] == blob == lazy.read_bytes()
    assert raw_ifd["LinearizationTable"] == tuple(range(200))
    f.close()
    with pytest.raises(ValueError, match="closed"):
        lazy.read()


def test_value_claiming_more_than_the_file(write):
    """An entry claiming 4 GB beyond the end of the file is listed; reading
    it fails at once, having read nothing of it."""
    data = made(ifd0_tags={65002: Entry(65002, LONG, None, count=1 << 30, word=0x7FFF0000)})
    counting = CountingFile(data)
    with dng.DngFile(counting) as f:
        ifd0 = f.ifds[0]
        before = counting.bytes_read
        assert isinstance(ifd0.entry(65002).value, dng.LazyValue)
        with pytest.raises(dng.FormatError, match="^Read failed at offset 2147418112"):
            ifd0[65002]
        assert counting.bytes_read == before


def test_mapping_by_number_and_name(write):
    """Keys are tag numbers; names are taken too, by the directory's own
    numbering; the first of a repeated tag wins; the directory is
    immutable."""
    ifd0 = dng_ifds(RAW, gps=[Entry(1, ASCII, "N"), Entry(2, RATIONAL, [(33, 1), (7, 1), (0, 1)])])
    ifd0.entries.append(Entry("Software", ASCII, "first"))
    ifd0.entries.append(Entry("Software", ASCII, "second"))
    with dng.DngFile(write(ifd0)) as f:
        top, gps, exif = f.ifd("IFD0"), f.ifd("GPS"), f.ifd("Exif")
    assert top["Make"] == top[271] == "Corvel" and "Make" in top and 271 in top
    assert top["Software"] == "first"
    assert [e.value for e in top.entries if e.tag == 305] == ["first", "second"]
    assert all(isinstance(k, int) for k in top)
    assert gps["GPSLatitudeRef"] == gps[1] == "N" and gps.entry(2).name == "GPSLatitude"
    assert exif.entry("FNumber").name == "FNumber" and exif.kind == "exif"
    with pytest.raises(KeyError, match="no tag 'Lens' in IFD0"):
        top["Lens"]
    with pytest.raises(KeyError):
        f.ifd("SubIFD 9")
    with pytest.raises(AttributeError):
        top.name = "x"


# ---------------------------------------------------------------------------
# The walk: names, order, loops, bounds


def interoperability_file() -> bytes:
    """IFD0 with an Exif directory whose Interoperability pointer (40965)
    leads to a directory of its own; the builder writes it as the Exif
    directory's next, found in a first build and pointed to in a second."""
    def tree(word: int) -> Ifd:
        ifd0 = dng_ifds(RAW, exif_tags={40965: Entry(40965, LONG, None, count=1, word=word)})
        ifd0.exif.next = Ifd([Entry(1, ASCII, "R98"), Entry(2, UNDEFINED, b"0100")])
        return ifd0
    first = build(tree(0))
    with dng.DngFile(io.BytesIO(first)) as f:
        exif = f.ifd("Exif")
    return build(tree(exif.next_offset))


def test_directory_names_and_order(write):
    """IFD0, its SubIFDs depth first (nested ones "SubIFD 0.1"), Exif,
    Interoperability, GPS, then the chain: IFD1 and what hangs off it."""
    ifd0 = dng_ifds(RAW, preview="after", gps=[Entry(1, ASCII, "N")])
    ifd0.sub_ifds[0].sub_ifds = [Ifd([Entry(254, LONG, 1)]), Ifd([Entry(254, LONG, 1)])]
    ifd0.next = Ifd([Entry(254, LONG, 1)], sub_ifds=[Ifd([Entry(254, LONG, 1)])],
                    exif=Ifd([Entry("ExposureTime", RATIONAL, (1, 8))]))
    with dng.DngFile(write(ifd0)) as f:
        names = [i.name for i in f.ifds]
    assert names == ["IFD0", "SubIFD 0", "SubIFD 0.0", "SubIFD 0.1", "SubIFD 1", "Exif", "GPS",
                     "IFD1", "IFD1 SubIFD 0", "IFD1 Exif"]
    with dng.DngFile(io.BytesIO(interoperability_file())) as f:
        interop = f.ifd("Interoperability")
        assert [i.name for i in f.ifds][-2:] == ["Exif", "Interoperability"]
    assert interop.kind == "interoperability"
    assert interop["InteroperabilityIndex"] == "R98" and interop.entry(2).name == \
        "InteroperabilityVersion"


LOOPS = {
    # the chain back to IFD0, a SubIFD that is IFD0, an Exif pointer to IFD0
    "chain-to-ifd0": lambda i: setattr(i, "next_offset", 8),
    "subifd-is-ifd0": lambda i: i.entries.append(Entry(330, LONG, [8])) or i.sub_ifds.clear(),
    "exif-is-ifd0": lambda i: i.update({34665: Entry(34665, LONG, 8)}) or setattr(i, "exif", None),
}


@pytest.mark.parametrize("loop", sorted(LOOPS))
def test_loops_are_read_once(write, loop):
    ifd0 = dng_ifds(RAW, raw_in_ifd0=True)
    LOOPS[loop](ifd0)
    with dng.DngFile(write(ifd0)) as f:
        assert [i.name for i in f.ifds] == ["IFD0", "Exif"][:1 + (loop != "exif-is-ifd0")]


def test_deep_subifd_tree(write):
    """SubIFDs nested 300 deep: every one listed, no recursion."""
    ifd0 = dng_ifds(RAW, raw_in_ifd0=True)
    node = ifd0
    for _ in range(300):
        child = Ifd([Entry(254, LONG, 1)])
        node.sub_ifds = [child]
        node = child
    with dng.DngFile(write(ifd0)) as f:
        names = [i.name for i in f.ifds]
    assert len(names) == 302 and names[-2] == "SubIFD " + ".".join(["0"] * 300)


def overlapping_directories(count: int) -> bytes:
    """A file whose SubIFD 0 lists `count` SubIFDs at every second byte of a
    region of 0x01 bytes: each reads as a directory of 257 entries, all of
    them overlapping."""
    def tree(offsets: list[int]) -> Ifd:
        ifd0 = dng_ifds(RAW, raw_in_ifd0=True)
        inner = Ifd([Entry(65003, UNDEFINED, b"\x01" * (2 * count + 3100)),
                     Entry(330, LONG, offsets)])
        ifd0.sub_ifds = [inner]
        return ifd0
    first = build(tree([0] * count))
    region = first.index(b"\x01" * 3100)
    region += region % 2
    return build(tree([region + 2 * k for k in range(count)]))


def test_overlapping_directories_are_bounded(write):
    """Directories may add up to max(1 MiB, 4 x the file size): 2000 that
    overlap in a 12 kB file are refused, 20 are read."""
    with dng.DngFile(write(overlapping_directories(20))) as f:
        assert [i.name for i in f.ifds][:4] == ["IFD0", "SubIFD 0", "SubIFD 0.0", "SubIFD 0.1"]
        assert len(f.ifds) == 3 + 20
    with dng.DngFile(write(overlapping_directories(2000))) as f:
        with pytest.raises(dng.FormatError,
                           match=": Directories add up to more than the file size: "):
            f.ifds


def test_unreadable_directories_are_passed_over(write):
    """A SubIFD or Exif pointer past the end of the file leaves that
    directory out, as does a pointer of a type that holds no offsets; the
    rest is listed."""
    ifd0 = dng_ifds(RAW, raw_in_ifd0=True, exif=False)
    ifd0.sub_ifds = [Ifd([Entry(254, LONG, 1), Entry(34665, LONG, 0x7FFFFFF0),
                          Entry(34853, ASCII, "no"), Entry(330, LONG, [0x7FFFFFF0, 8])])]
    with dng.DngFile(write(ifd0)) as f:
        assert [i.name for i in f.ifds] == ["IFD0", "SubIFD 0"]
        assert f.ifds[1]["GPSInfo"] == "no"


# ---------------------------------------------------------------------------
# XMP


XMP = '<?xpacket begin="\ufeff"?><x:xmpmeta xmlns:x="adobe:ns:meta/">é</x:xmpmeta>'


@pytest.mark.parametrize("type_code", [BYTE, UNDEFINED, ASCII])
@pytest.mark.parametrize("padding", [0, 300])
def test_xmp(write, type_code, padding):
    """Tag 700 of any one-byte type, inline or read on request, as text;
    trailing NULs dropped."""
    packet = (XMP + " " * padding).encode() + b"\0\0"
    path = write(made(ifd0_tags={700: Entry(700, type_code, packet)}))
    with dng.DngFile(path) as f:
        assert f.xmp == XMP + " " * padding
    with dng.DngFile(write(made())) as f:
        assert f.xmp is None


# ---------------------------------------------------------------------------
# Previews


def image(h: int, w: int) -> np.ndarray:
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x + y) % 256],
                    axis=2).astype(np.uint8)


def preview_ifd(entries: list[Entry]) -> Ifd:
    return Ifd([Entry(254, LONG, 1), *entries], sort=True)


def coded_entries(h: int, w: int, compression: int, photometric: int, pieces: list[bytes],
                  tile: tuple[int, int] | None = None, rows: int | None = None) -> list[Entry]:
    entries = [Entry(256, LONG, w), Entry(257, LONG, h), Entry(258, SHORT, [8, 8, 8]),
               Entry(259, SHORT, compression), Entry(262, SHORT, photometric),
               Entry(277, SHORT, 3), Entry(284, SHORT, 1)]
    if tile:
        entries += [Entry(322, LONG, tile[0]), Entry(323, LONG, tile[1]),
                    Entry(324, LONG, Chunks(pieces)), Entry(325, LONG, [len(p) for p in pieces])]
    else:
        entries += [Entry(278, LONG, rows or h), Entry(273, LONG, Chunks(pieces)),
                    Entry(279, LONG, [len(p) for p in pieces])]
    return entries


def jpeg(rgb: np.ndarray) -> bytes:
    imagecodecs = need_module("imagecodecs")
    return imagecodecs.jpeg8_encode(rgb, level=90)


def decoded_jpeg(stream: bytes) -> np.ndarray:
    return need_module("imagecodecs").jpeg8_decode(stream)


def test_uncompressed_previews_and_the_largest(write):
    """IFD0's thumbnail and a preview SubIFD, uncompressed RGB: listed in
    order with where they are; preview() is the largest, exactly the
    written pixels."""
    ifd0 = dng_ifds(RAW, preview="after")
    big = image(24, 32)
    ifd0.sub_ifds[1] = Ifd(rgb8_image_entries(big), sort=True)
    with dng.DngFile(write(ifd0, byteorder=">")) as f:
        previews = f.previews
        assert [(p.ifd, p.width, p.height, p.compression, p.photometric) for p in previews] == \
            [("IFD0", 16, 12, 1, 2), ("SubIFD 1", 32, 24, 1, 2)]
        assert np.array_equal(f.preview(), big) and np.array_equal(f.preview(1), big)
        assert f.preview(0).shape == (12, 16, 3)
        with pytest.raises(IndexError):
            f.preview(2)


@pytest.mark.parametrize("layout", ["one-strip", "strips-short-last", "tiles-with-edges"])
def test_jpeg_preview(write, layout):
    """A JPEG preview (YCbCr, Compression 7) decodes to what imagecodecs
    decodes from the same streams, piece by piece."""
    rgb = image(40, 56)
    if layout == "one-strip":
        pieces = [jpeg(rgb)]
        entries = coded_entries(40, 56, 7, 6, pieces)
        expected = decoded_jpeg(pieces[0])
    elif layout == "strips-short-last":
        pieces = [jpeg(rgb[r:r + 16]) for r in range(0, 40, 16)]
        entries = coded_entries(40, 56, 7, 6, pieces, rows=16)
        expected = np.concatenate([decoded_jpeg(p) for p in pieces])
    else:
        padded = np.zeros((48, 64, 3), np.uint8)
        padded[:40, :56] = rgb
        tiles = [padded[y:y + 16, x:x + 32] for y in range(0, 48, 16) for x in range(0, 64, 32)]
        pieces = [jpeg(t) for t in tiles]
        entries = coded_entries(40, 56, 7, 6, pieces, tile=(32, 16))
        decoded = [decoded_jpeg(p) for p in pieces]
        rows = [np.concatenate(decoded[k:k + 2], axis=1) for k in range(0, 6, 2)]
        expected = np.concatenate(rows)[:40, :56]
    ifd0 = dng_ifds(RAW, thumbnail=False)
    ifd0.sub_ifds.append(preview_ifd(entries))
    with dng.DngFile(write(ifd0)) as f:
        assert np.array_equal(f.preview(), expected)


def test_jpeg_xl_preview(write):
    imagecodecs = need_module("imagecodecs")
    rgb = image(20, 28)
    stream = imagecodecs.jpegxl_encode(rgb, lossless=True)
    ifd0 = dng_ifds(RAW, thumbnail=False)
    ifd0.sub_ifds.append(preview_ifd(coded_entries(20, 28, 52546, 2, [stream])))
    with dng.DngFile(write(ifd0)) as f:
        assert np.array_equal(f.preview(), rgb)


UNSUPPORTED = {
    "deflate": ({259: Entry(259, SHORT, 8)}, ": Unsupported preview compression: 8 \\(Deflate\\)"),
    "16-bit": ({258: Entry(258, SHORT, [16, 16, 16])}, "bits per sample 16$"),
    "ycbcr-uncompressed": ({262: Entry(262, SHORT, 6)}, "PhotometricInterpretation 6$"),
    "four-samples": ({277: Entry(277, SHORT, 4)}, "samples per pixel 4$"),
}


@pytest.mark.parametrize("case", sorted(UNSUPPORTED))
def test_unsupported_previews(write, case):
    changes, message = UNSUPPORTED[case]
    ifd0 = dng_ifds(RAW, preview="after")
    ifd0.sub_ifds[1].update(changes)
    with dng.DngFile(write(ifd0)) as f:
        with pytest.raises(dng.UnsupportedError, match=message):
            f.preview(1)


@pytest.mark.parametrize("side, compression", [(60000, 7), (9450, 7), (9450, 34892), (4097, 52546)])
def test_preview_claiming_more_than_the_file(write, side, compression):
    """A 2 kB preview claiming 60000 x 60000 pixels is refused before its
    10 GB are allocated; one of 9450 x 9450 (268 MB of RGB, just under the
    raw image's 256 MiB) held 546 MB before its stream failed, and is
    refused as a lossy image is, past 16 Mi samples from a small file; a
    file without previews has none to give."""
    stream = (hostile.jpeg_claiming(side, side) if compression != 52546
              else hostile.jxl_claiming(side, side))
    ifd0 = dng_ifds(RAW, thumbnail=False)
    ifd0.sub_ifds.append(preview_ifd(coded_entries(side, side, compression, 6, [stream])))
    with dng.DngFile(write(ifd0)) as f:
        with pytest.raises(dng.FormatError) as err:
            f.preview()
        assert unnamed(err.value) == f"Preview has more pixels than the file can hold: {side}x{side}"
    with dng.DngFile(write(made(thumbnail=False))) as f:
        assert f.previews == ()
        with pytest.raises(IndexError, match="no preview"):
            f.preview()


# ---------------------------------------------------------------------------
# Real samples against tifffile and exiftool


def _flat(value):
    """tifffile's form of a value: enums as ints, rationals as flat
    (numerator, denominator, ...) tuples, arrays as tuples."""
    if isinstance(value, dng.Rational):
        return (value.numerator, value.denominator)
    if isinstance(value, enum.Enum):
        return int(value.value)
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if isinstance(value, (tuple, list)):
        out: list = []
        for item in value:
            item = _flat(item)
            out.extend(item) if isinstance(item, tuple) else out.append(item)
        return tuple(out)
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, str):
        return value.strip()  # tifffile strips blanks
    return value


def ours_in_their_form(entry: dng.Entry, theirs):
    value = entry.read()
    if entry.type == BYTE and entry.count > 1:
        value = bytes(value)  # tifffile: a BYTE list as bytes
    value = _flat(value)
    if isinstance(theirs, tuple) and len(theirs) == 1 and not isinstance(value, tuple):
        value = (value,)  # tifffile: offsets and some others always as tuples
    if isinstance(theirs, str) and isinstance(value, bytes):
        value = value.decode("latin-1").strip()  # tifffile: ExifVersion and the like as text
    return value


def tifffile_directories(path) -> list[tuple[str, dict, str]]:
    """(our name, {tag number or tifffile name: value}, kind) of every
    directory tifffile exposes: the pages, their SubIFDs at any depth, and
    the Exif and GPS directories it decodes."""
    tifffile = need_module("tifffile")
    found = []
    with tifffile.TiffFile(path) as t:
        def visit(page, name):
            tags = {tag.code: tag.value for tag in page.tags.values()}
            found.append((name, tags, "image"))
            prefix = "" if name == "IFD0" else name + " "
            for code, kind in ((34665, "Exif"), (34853, "GPS")):
                if isinstance(tags.get(code), dict):
                    found.append((prefix + kind, tags[code], kind.lower()))
            for j, sub in enumerate(page.pages or []):
                visit(sub, f"SubIFD {j}" if name == "IFD0" else f"{name}.{j}")
        for k, page in enumerate(t.pages):
            visit(page, f"IFD{k}")
    return found


@pytest.mark.parametrize("path", SAMPLE_PATHS, ids=lambda p: p.name)
def test_tags_equal_tifffile(path):
    tifffile = need_module("tifffile")
    with dng.DngFile(path) as f:
        ours = {i.name: i for i in f.ifds}
        problems = []
        for name, tags, kind in tifffile_directories(path):
            ifd = ours.get(name)
            if ifd is None:
                problems.append(f"{name} missing")
                continue
            registry = tifffile.TIFF.GPS_TAGS if kind == "gps" else tifffile.TIFF.TAGS
            for key, theirs in tags.items():
                if isinstance(key, str):  # a name in tifffile's Exif or GPS dict
                    codes = [c for c in registry.getall(key) if c in ifd] if key in registry else []
                    if len(codes) != 1:
                        problems.append(f"{name} {key}: no number")
                        continue
                    key = codes[0]
                if key in ifd and ifd.entry(key).name in ("ExifIFD", "GPSInfo", "SubIFDs"):
                    continue  # tifffile replaces pointers by what they point to
                if key not in ifd:
                    problems.append(f"{name} {key} missing")
                    continue
                theirs = theirs if isinstance(theirs, (bytes, int, float)) else _flat(theirs)
                mine = ours_in_their_form(ifd.entry(key), theirs)
                if mine != theirs:
                    problems.append(f"{name} {key}: {mine!r:.60} != {theirs!r:.60}")
    assert problems == []


def exiftool(path, tag: str) -> bytes:
    program = need_program("exiftool")
    return subprocess.run([program, "-b", f"-{tag}", str(path)], capture_output=True,
                          check=True).stdout


@pytest.mark.parametrize("path", SAMPLE_PATHS, ids=lambda p: p.name)
def test_xmp_and_preview_equal_exiftool(path):
    """The XMP packet is exiftool's; the largest JPEG preview decodes to what
    imagecodecs decodes from exiftool's PreviewImage (where exiftool gives
    a valid one); an uncompressed one equals tifffile's page."""
    xmp = exiftool(path, "XMP")
    with dng.DngFile(path) as f:
        if f.xmp is not None or not xmp:
            assert (f.xmp or "").encode() == xmp.rstrip(b"\0")
        else:  # exiftool's packet is another directory's (an auxiliary image's)
            assert xmp in [bytes(i[700]) for i in f.ifds if 700 in i]
        previews = f.previews
        jpeg_previews = [p for p in previews if p.compression in (7, 34892)]
        extracted = exiftool(path, "PreviewImage")
        if jpeg_previews and extracted.startswith(b"\xff\xd8"):
            largest = max(jpeg_previews, key=lambda p: p.width * p.height)
            assert np.array_equal(f.preview(largest.index), decoded_jpeg(extracted))
        for p in previews:
            if p.compression == 1 and p.ifd == "IFD0":
                tifffile = need_module("tifffile")
                with tifffile.TiffFile(path) as t:
                    expected = t.pages[0].asarray()
                assert np.array_equal(f.preview(p.index), expected)
