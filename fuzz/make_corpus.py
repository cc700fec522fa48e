"""Writes the seed corpora of the fuzz targets.

    python fuzz/make_corpus.py [OUT_DIR]     (default: fuzz/)

OUT_DIR/corpus-parse_dng/: the test builder's DNG files of every layout
(tests/dnglayouts.py: both byte orders, strips and tiles, CFA and linear
raw, every predictor, the nf1/nf2/rows2 frame layouts), plus the shared real
samples: whole when small, else their first 64 KB (directories and tags).
OUT_DIR/corpus-dng_load/: the same files, with the shared samples whole up
to 4 MB (the lossy JPEG ones among them: the tiles themselves are seeds of
the decoders), the layouts only the wide rules read (tests/dnglayouts.py
wide_layouts: the raw image in IFD0, packed 8- to 16-bit samples in strips
and tiles, 16-bit uncompressed tiles) and small files of JPEG XL and lossy
JPEG tiles, each behind the target's mode byte (threads, the caller's
memory), the four modes in turn.
OUT_DIR/corpus-dng_file/: the files of corpus-parse_dng and the small JPEG XL
and lossy JPEG files, and semantic masks of every coding in both byte
orders (fuzz/regressions/dng_file/ adds previews of every coding, Exif, GPS
and Interoperability directories, loops and overlapping directories).
OUT_DIR/corpus-ljpeg/ and corpus-ljpeg_diff/: lossless JPEG streams: the
encoder's at every precision class, component count, predictor and point
transform, the tiles of the builder's files, the DCMTK fixtures of the C++
tests and one real tile of each shared sample that has lossless JPEG tiles.
OUT_DIR/corpus-jxl_tile/ and corpus-jpeg_tile/: single tiles of cjxl and
cjpeg, and the samples' lossy JPEG tiles (fuzz/tile_seeds.py).
OUT_DIR/corpus-develop/ and corpus-opcodes/: small files carrying every
colour, look and geometry tag and every opcode, behind the develop target's
mode byte, and opcode lists of every opcode (fuzz/develop_seeds.py).
Existing files are kept, so a corpus that the fuzzer has grown stays.
"""

from __future__ import annotations

import hashlib
import io
import logging
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "fuzz"))

import develop_seeds  # noqa: E402
import dnglayouts  # noqa: E402
import ljpeg_encode  # noqa: E402
import tile_seeds  # noqa: E402

SAMPLES = ROOT.parent / "shared" / "dng-samples"
WHOLE_SAMPLE_LIMIT = 128 * 1024
WIDE_WHOLE_SAMPLE_LIMIT = 4 << 20  # dng_load: every sample that decodes in well under a second
SAMPLE_HEAD = 64 * 1024


def put(folder: Path, name: str, data: bytes) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha1(data).hexdigest()[:8]
    if any(folder.glob(f"*-{digest}")):  # the same bytes under another name
        return
    (folder / f"{name}-{digest}").write_bytes(data)


def encoder_streams() -> dict[str, bytes]:
    rng = np.random.default_rng(3)
    streams = {}
    for precision in (2, 8, 12, 14, 16):
        for nf in (1, 2, 3, 4):
            for predictor in range(1, 8):
                if (precision + nf + predictor) % 3:  # a third of the product
                    continue
                pt = (predictor + nf) % 3 if precision > 3 else 0
                ny, nx = 3 + predictor, 2 + 3 * nf
                frame = rng.integers(0, 1 << precision, (ny, nx, nf), dtype=np.int64)
                frame = np.sort(frame, axis=1)  # smooth along lines
                name = f"enc-p{precision}-nf{nf}-sv{predictor}-pt{pt}"
                streams[name] = ljpeg_encode.encode_ljpeg(frame, precision, predictor, pt)
    frame = rng.integers(0, 4096, (6, 8), dtype=np.int64)
    streams["enc-default-table"] = ljpeg_encode.encode_ljpeg(frame, 12, 1, tables="default")
    streams["enc-shared-table-nf2"] = ljpeg_encode.encode_ljpeg(
        np.stack([frame, frame[::-1]], axis=2), 12, 6, shared_table=True)
    streams["enc-no-eoi-trailing"] = ljpeg_encode.encode_ljpeg(
        frame, 12, 4, eoi=False, trailing=b"\xff\xd9junk")
    return streams


def layout_tiles(layouts: dict) -> dict[str, bytes]:
    """The lossless JPEG pieces of the builder's files (little-endian ones)."""
    import tifffile

    tiles = {}
    for name, (data, _) in layouts.items():
        if not name.startswith("le-") or "uncompressed" in name:
            continue
        with tifffile.TiffFile(io.BytesIO(data)) as tif:
            page = tif.pages.first.pages[0]
            offsets, counts = page.dataoffsets, page.databytecounts
            tiles[f"piece-{name}"] = data[offsets[0]:offsets[0] + counts[0]]
    return tiles


def sample_tiles() -> dict[str, bytes]:
    """The smallest lossless JPEG (SOF3) tile of each real sample."""
    import tifffile

    tiles = {}
    for path in sorted(SAMPLES.glob("*.dng")):
        with tifffile.TiffFile(str(path)) as tif:
            pages = [tif.pages.first, *(tif.pages.first.pages or [])]
            size = path.stat().st_size
            with path.open("rb") as f:
                for k, page in enumerate(pages):
                    pieces = [(o, c) for o, c in zip(page.dataoffsets, page.databytecounts)
                              if o + c <= size and c > 0]
                    if page.compression != 7 or not pieces:
                        continue
                    offset, count = min(pieces, key=lambda p: p[1])
                    f.seek(offset)
                    tile = f.read(count)
                    if tile[:2] == b"\xff\xd8" and b"\xff\xc3" in tile[:64]:
                        tiles[f"sample-{path.stem}-ifd{k}"] = tile
    return tiles


def codec_files() -> dict[str, bytes]:
    """Small DNGs with JPEG XL tiles (lossless and lossy LinearRaw from the
    GoPro sample's sensor data through tifffile, lossless CFA tiles of
    cjxl) and with lossy JPEG tiles (imagecodecs' baseline encoder: RGB
    LinearRaw under Compression 34892, and grey CFA frames under
    Compression 7), for the wide rules' decoders."""
    import hostile
    import imagecodecs
    from dngbuild import SHORT, Entry, tile_entries

    out = {}
    if SAMPLES.is_dir():
        import jxlbuild
        image = jxlbuild.linear_raw(10, size=(48, 80))
        for lossless in (True, False):
            data, _ = jxlbuild.tifffile_dng(image, 10, tile=(32, 32), lossless=lossless)
            out[f"jxl-linear10-{'lossless' if lossless else 'lossy'}"] = data
        data, _ = jxlbuild.cjxl_dng(jxlbuild.cfa_raw(12, (40, 72)), 12, tile=(32, 32))
        out["jxl-cfa12-lossless-cjxl"] = data
    rng = np.random.default_rng(3)
    rgb = (rng.integers(0, 64, (32, 48, 3)) + np.arange(48)[None, :, None] * 4).astype(np.uint8)
    tiles = [imagecodecs.jpeg8_encode(rgb[:, x:x + 16], level=90) for x in range(0, 48, 16)]
    ifd = hostile.raw_ifd(48, 32, 34892, tile_entries(tiles, 16, 32), spp=3, photometric=34892)
    ifd.set("BitsPerSample", [8, 8, 8], SHORT)
    out["lossy-jpeg-linear8"] = hostile.dng(ifd)
    grey = rgb[:, :, 1]
    tiles = [imagecodecs.jpeg8_encode(np.ascontiguousarray(grey[:, x:x + 16]), level=90)
             for x in range(0, 48, 16)]
    ifd = hostile.raw_ifd(48, 32, 7, tile_entries(tiles, 16, 32))
    ifd.set("BitsPerSample", 8, SHORT)
    out["lossy-jpeg-cfa8-compression7"] = hostile.dng(ifd)
    return out


def mask_files() -> dict[str, bytes]:
    """Small LinearRaw DNGs with semantic mask SubIFDs: uncompressed 8- and
    16-bit, lossless JPEG in tiles, lossy JPEG in strips and under
    Compression 7, JPEG XL tiles, with MaskSubArea, SemanticInstanceID and
    XMP."""
    import dngbuild

    y, x = np.mgrid[0:20, 0:28]
    grey = ((x * 11 + y * 7) % 256).astype(np.uint8)
    codings = {
        "u8": dict(mask=grey),
        "u16-tiles": dict(mask=grey.astype(np.uint16) * 257, tile_size=(16, 16)),
        "ljpeg-tiles": dict(mask=grey, compression=7, tile_size=(16, 16)),
        "ljpeg16": dict(mask=grey.astype(np.uint16) * 257, compression=7),
        "jpeg-strips": dict(mask=grey, compression=34892, rows_per_strip=8),
        "jpeg-compression7": dict(mask=grey, compression=7, dct=True),
        "jxl-tiles": dict(mask=grey, compression=52546, tile_size=(16, 16)),
    }
    out = {}
    for name, coding in codings.items():
        for byteorder in "<>":
            options = dict(coding)
            mask = options.pop("mask")
            ifd0 = dngbuild.dng_ifds(np.full((20, 28, 3), 9000, np.uint16), thumbnail=False)
            ifd0.sub_ifds.append(dngbuild.semantic_mask_ifd(
                mask, instance_id="1", sub_area=(2, 4, 40, 30), xmp=dngbuild.mask_xmp(),
                **options))
            out[f"mask-{name}-{'le' if byteorder == '<' else 'be'}"] = dngbuild.build(ifd0, byteorder)
    return out


def main() -> None:
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)  # odd real files
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "fuzz"
    layouts = dnglayouts.dng_layouts()

    files = {name: data for name, (data, _) in layouts.items()}
    if SAMPLES.is_dir():
        for path in sorted(SAMPLES.iterdir()):
            if path.suffix not in (".dng", ".gpr"):
                continue
            data = path.read_bytes()
            if len(data) <= WHOLE_SAMPLE_LIMIT:
                files[f"sample-{path.stem}"] = data
            else:
                files[f"sample-{path.stem}-head"] = data[:SAMPLE_HEAD]
    for name, data in files.items():
        put(out / "corpus-parse_dng", name, data)
        put(out / "corpus-dng_file", name, data)
    wide = {}
    for name, data in files.items():  # in the same order, for the same mode bytes
        path = SAMPLES / f"{name.removeprefix('sample-').removesuffix('-head')}"
        whole = [p for p in (path.with_suffix(".dng"), path.with_suffix(".gpr")) if p.is_file()]
        if name.endswith("-head") and whole and whole[0].stat().st_size <= WIDE_WHOLE_SAMPLE_LIMIT:
            wide[name.removesuffix("-head")] = whole[0].read_bytes()
        else:
            wide[name] = data
    wide |= {name: data for name, (data, _) in dnglayouts.wide_layouts().items()}
    wide |= codec_files()
    for k, (name, data) in enumerate(wide.items()):
        put(out / "corpus-dng_load", f"mode{k % 4}-{name}", bytes([k % 4]) + data)
    for name, data in codec_files().items():
        put(out / "corpus-dng_file", name, data)
    for name, data in mask_files().items():
        put(out / "corpus-dng_file", name, data)

    streams = encoder_streams() | layout_tiles(layouts)
    for path in sorted((ROOT / "tests" / "cpp" / "data" / "ljpeg").glob("*.jpg")):
        streams[f"dcmtk-{path.stem}"] = path.read_bytes()
    if SAMPLES.is_dir():
        streams |= sample_tiles()
    for target in ("ljpeg", "ljpeg_diff"):
        for name, data in streams.items():
            put(out / f"corpus-{target}", name, data)

    for name, data in tile_seeds.jxl_seeds().items():
        put(out / "corpus-jxl_tile", name, data)
    for name, data in tile_seeds.jpeg_seeds().items():
        put(out / "corpus-jpeg_tile", name, data)

    for name, data in develop_seeds.develop_seeds().items():
        put(out / "corpus-develop", name, data)
    for name, data in develop_seeds.opcode_seeds().items():
        put(out / "corpus-opcodes", name, data)

    for target in ("parse_dng", "dng_load", "dng_file", "ljpeg", "ljpeg_diff", "jxl_tile",
                   "jpeg_tile", "develop", "opcodes"):
        folder = out / f"corpus-{target}"
        files = list(folder.iterdir())
        print(f"{folder}: {len(files)} files, {sum(f.stat().st_size for f in files)} bytes")


if __name__ == "__main__":
    main()
