"""Lossless JPEG (ITU-T T.81 process 14, frame marker SOF3) encoder for tests.

Vectorised with NumPy. In lossless mode the reconstructed samples equal the
input samples shifted right by the point transform, so every prediction and
difference is computed with whole-array operations, and the Huffman codes are
packed with cumulative bit positions.

    stream = encode_ljpeg(samples, precision=14)            # (Y, X) or (Y, X, Nf)
    tiles = encode_tiles(cfa, 256, 256, precision=14, layout="nf2")

Only restart-free, single-frame, single-scan, fully interleaved streams are
written. `encode_ljpeg_parts` returns the segments separately, so hostile
tests can replace, drop or reorder any of them.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

SOI, EOI = b"\xff\xd8", b"\xff\xd9"
SOF3, DHT, SOS = 0xC3, 0xC4, 0xDA

# Difference (modulo 2**16) -> category SSSS and its additional bits.
# Category 16 (difference 32768) carries no additional bits.
_DIFF = np.arange(1 << 16, dtype=np.int64)
_SIGNED = np.where(_DIFF >= 32768, _DIFF - 65536, _DIFF)
_CAT = np.zeros(1 << 16, dtype=np.uint8)
for _k in range(16):
    _CAT += (np.abs(_SIGNED) >= (1 << _k)).astype(np.uint8)
_NEXTRA = np.where(_CAT == 16, 0, _CAT).astype(np.uint8)
_EXTRA = ((_SIGNED - (_SIGNED < 0)) & ((1 << _NEXTRA.astype(np.int64)) - 1)).astype(np.uint64)
del _DIFF, _SIGNED, _k

# Table K.3 of T.81 (categories 0..11) extended with categories 12..16 at
# lengths 10..14, keeping the all-ones code unused.
DEFAULT_TABLE = (
    (0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0),
    tuple(range(17)),
)


def difference_categories(diffs: np.ndarray) -> np.ndarray:
    """Category SSSS (0..16) of each difference, given modulo 2**16."""
    return _CAT[np.asarray(diffs, dtype=np.int64) & 0xFFFF]


def predict(x: np.ndarray, precision: int, predictor: int, point_transform: int = 0) -> np.ndarray:
    """Predictions Px for every sample of x (Y, X, Nf): reconstructed values,
    that is, the samples already shifted right by the point transform."""
    x = np.asarray(x, dtype=np.int32)
    px = np.empty_like(x)
    px[0, 0] = 1 << (precision - point_transform - 1)
    px[0, 1:] = x[0, :-1]  # first line: Ra
    px[1:, 0] = x[:-1, 0]  # first column: Rb
    ra, rb, rc = x[1:, :-1], x[:-1, 1:], x[:-1, :-1]
    px[1:, 1:] = {
        1: lambda: ra,
        2: lambda: rb,
        3: lambda: rc,
        4: lambda: ra + rb - rc,
        5: lambda: ra + ((rb - rc) >> 1),
        6: lambda: rb + ((ra - rc) >> 1),
        7: lambda: (ra + rb) >> 1,
    }[predictor]()
    return px


def huffman_table(freq: Sequence[int]) -> tuple[tuple[int, ...], tuple[int, ...]]:
    """Length-limited (16 bits) optimal table from symbol frequencies, by the
    procedure of T.81 Annex K.2: returns (BITS[16], HUFFVAL). Symbols with
    frequency 0 get no code; the all-ones code is never assigned."""
    nsym = len(freq)
    if not any(freq):
        return (0,) * 16, ()
    f = [int(v) for v in freq] + [1]  # reserved symbol, removed below
    size = [0] * (nsym + 1)
    others = [-1] * (nsym + 1)
    while True:
        c1 = c2 = -1
        for i, v in enumerate(f):  # least frequency, larger symbol on ties
            if v and (c1 < 0 or v <= f[c1]):
                c1 = i
        for i, v in enumerate(f):
            if v and i != c1 and (c2 < 0 or v <= f[c2]):
                c2 = i
        if c2 < 0:
            break
        f[c1] += f[c2]
        f[c2] = 0
        for c in (c1, c2):
            size[c] += 1
            while others[c] >= 0:
                c = others[c]
                size[c] += 1
        c = c1
        while others[c] >= 0:
            c = others[c]
        others[c] = c2
    bits = [0] * 40
    for s in size:
        if s:
            bits[s] += 1
    for i in range(len(bits) - 1, 16, -1):  # Annex K.3 Adjust_BITS
        while bits[i] > 0:
            j = i - 2
            while bits[j] == 0:
                j -= 1
            bits[i] -= 2
            bits[i - 1] += 1
            bits[j + 1] += 2
            bits[j] -= 1
    i = 16
    while bits[i] == 0:
        i -= 1
    bits[i] -= 1  # drop the reserved code (one of the longest)
    order = sorted((size[s], s) for s in range(nsym) if size[s])
    return tuple(bits[1:17]), tuple(s for _, s in order)


def canonical_codes(table) -> dict[int, tuple[int, int]]:
    """{symbol: (code, length)} of a (BITS, HUFFVAL) table (T.81 Annex C)."""
    bits, values = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def marker_segment(marker: int, payload: bytes) -> bytes:
    """FF, marker, 2-byte length (counting itself), payload."""
    return bytes((0xFF, marker)) + (len(payload) + 2).to_bytes(2, "big") + payload


def sof3_segment(precision: int, height: int, width: int, component_ids: Sequence[int]) -> bytes:
    body = bytes([precision]) + height.to_bytes(2, "big") + width.to_bytes(2, "big")
    body += bytes([len(component_ids)]) + b"".join(bytes((c, 0x11, 0)) for c in component_ids)
    return marker_segment(SOF3, body)


def dht_segment(tables: Sequence[tuple[int, tuple, tuple]]) -> bytes:
    """One DHT segment holding [(Tc<<4 | Th, BITS, HUFFVAL), ...]."""
    body = b"".join(bytes([tcth, *bits, *values]) for tcth, bits, values in tables)
    return marker_segment(DHT, body)


def sos_segment(component_ids, table_ids, predictor: int, point_transform: int) -> bytes:
    body = bytes([len(component_ids)])
    body += b"".join(bytes((c, t << 4)) for c, t in zip(component_ids, table_ids))
    return marker_segment(SOS, body + bytes((predictor, 0, point_transform & 0x0F)))


def pack_bits(words: np.ndarray, lengths: np.ndarray) -> bytes:
    """Concatenate variable-length codes (each 1 to 32 bits, MSB first), pad
    the last byte with 1-bits and stuff a 00 after every FF byte."""
    words = np.asarray(words, dtype=np.uint64).ravel()
    lengths = np.asarray(lengths, dtype=np.int64).ravel()
    ends = np.cumsum(lengths)
    total = int(ends[-1]) if ends.size else 0
    if total == 0:
        return b""
    starts = ends - lengths
    # Left-align each code in the 64-bit window made of the 32-bit output
    # word it starts in and the next one; OR together the codes that start
    # in the same word (they touch disjoint bits).
    window = words << (64 - lengths - (starts & 31)).astype(np.uint64)
    word = starts >> 5
    first = np.flatnonzero(np.diff(word)) + 1
    first = np.concatenate(([0], first))
    out = np.zeros((total + 31) // 32 + 1, dtype=np.uint64)
    out[word[first]] = np.bitwise_or.reduceat(window >> np.uint64(32), first)
    out[word[first] + 1] |= np.bitwise_or.reduceat(window & np.uint64(0xFFFFFFFF), first)
    data = np.frombuffer(out.astype(">u4").tobytes(), dtype=np.uint8)[: (total + 7) // 8].copy()
    if total % 8:
        data[-1] |= (1 << (8 - total % 8)) - 1
    ff = np.flatnonzero(data == 0xFF)
    return np.insert(data, ff + 1, 0).tobytes()


def _as_frame(samples) -> np.ndarray:
    a = np.asarray(samples)
    if a.ndim == 2:
        a = a[:, :, None]
    if a.ndim != 3:
        raise ValueError(f"samples must be (Y, X) or (Y, X, Nf), got shape {a.shape}")
    return a


def encode_ljpeg_parts(
    samples,
    precision: int,
    predictor: int = 1,
    point_transform: int = 0,
    tables="optimal",
    *,
    component_ids: Sequence[int] | None = None,
    shared_table: bool = False,
) -> dict[str, bytes]:
    """The segments of a stream: {'soi', 'sof', 'dht', 'sos', 'scan', 'eoi'}.

    'dht' holds one DHT segment per table. `tables`: 'optimal' (built from
    this image's difference statistics), 'default' (DEFAULT_TABLE), one
    (BITS, HUFFVAL) pair for every table, or a list of pairs, one per table.
    With shared_table all components use table 0."""
    a = _as_frame(samples)
    ny, nx, nf = a.shape
    if not 2 <= precision <= 16 or not 0 <= point_transform < precision:
        raise ValueError("need 2 <= precision <= 16 and 0 <= point_transform < precision")
    if not 1 <= predictor <= 7:
        raise ValueError("predictor must be 1..7")
    if not 1 <= nf <= 4:
        raise ValueError("one interleaved scan holds 1 to 4 components")
    if a.size and (a.min() < 0 or int(a.max()) >= 1 << precision):
        raise ValueError(f"samples do not fit in {precision} bits")
    ids = list(range(nf)) if component_ids is None else list(component_ids)
    ntab = 1 if shared_table else nf
    comp_table = np.zeros(nf, dtype=np.intp) if shared_table else np.arange(nf)

    x = a.astype(np.int32) >> point_transform
    if a.size:
        x -= predict(x, precision, predictor, point_transform)
    diff = (x & 0xFFFF).reshape(-1, nf)  # differences modulo 2**16
    hist = [np.bincount(diff[:, comp_table == t].ravel(), minlength=1 << 16) for t in range(ntab)]

    if isinstance(tables, str):
        if tables == "optimal":
            tabs = [huffman_table(np.bincount(_CAT, weights=h, minlength=17).astype(np.int64)) for h in hist]
        elif tables == "default":
            tabs = [DEFAULT_TABLE] * ntab
        else:
            raise ValueError(f"unknown tables {tables!r}")
    elif len(tables) == 2 and all(isinstance(v, int) for v in tables[0]):
        tabs = [tuple(tables)] * ntab
    else:
        tabs = [tuple(t) for t in tables]
        if len(tabs) != ntab:
            raise ValueError(f"need {ntab} tables, got {len(tabs)}")

    # Per table, a lookup from difference to (code << extra bits | extra, length).
    lut_word = np.zeros((ntab, 1 << 16), dtype=np.uint64)
    lut_len = np.zeros((ntab, 1 << 16), dtype=np.int64)
    for t, table in enumerate(tabs):
        code = np.zeros(17, dtype=np.uint64)
        size = np.zeros(17, dtype=np.int64)
        for sym, (c, n) in canonical_codes(table).items():
            if sym <= 16:
                code[sym], size[sym] = c, n
        if np.any(hist[t][size[_CAT] == 0]):
            raise ValueError(f"a difference category has no code in Huffman table {t}")
        lut_word[t] = (code[_CAT] << _NEXTRA.astype(np.uint64)) | _EXTRA
        lut_len[t] = size[_CAT] + _NEXTRA
    words = np.empty(diff.shape, dtype=np.uint64)
    lengths = np.empty(diff.shape, dtype=np.int64)
    for c, t in enumerate(comp_table):
        words[:, c] = lut_word[t].take(diff[:, c])
        lengths[:, c] = lut_len[t].take(diff[:, c])
    scan = pack_bits(words, lengths)

    return {
        "soi": SOI,
        "sof": sof3_segment(precision, ny, nx, ids),
        "dht": b"".join(dht_segment([(t, *tab)]) for t, tab in enumerate(tabs)),
        "sos": sos_segment(ids, comp_table, predictor, point_transform),
        "scan": scan,
        "eoi": EOI,
    }


def encode_ljpeg(
    samples,
    precision: int,
    predictor: int = 1,
    point_transform: int = 0,
    tables="optimal",
    *,
    component_ids: Sequence[int] | None = None,
    shared_table: bool = False,
    eoi: bool = True,
    trailing: bytes = b"",
) -> bytes:
    """One lossless JPEG stream of samples (Y, X) or (Y, X, Nf), unsigned and
    below 2**precision: SOI, SOF3, DHT, SOS, entropy-coded data, EOI (unless
    eoi is False), then `trailing` bytes. Component ids default to 0..Nf-1.
    With a point transform the low bits of the samples are dropped, so a
    decoder returns (samples >> Pt) << Pt."""
    p = encode_ljpeg_parts(
        samples, precision, predictor, point_transform, tables,
        component_ids=component_ids, shared_table=shared_table,
    )
    return p["soi"] + p["sof"] + p["dht"] + p["sos"] + p["scan"] + (p["eoi"] if eoi else b"") + trailing


# ----------------------------------------------------------------------------
# Tiles and the ways writers lay tile samples out in a frame

LAYOUTS = ("nf1", "nf2", "rows2")


def pad_image(image: np.ndarray, rows: int, cols: int, pad: str = "replicate") -> np.ndarray:
    """Grow image to at least rows x cols by repeating its last row/column
    ('replicate') or with zeros ('zero')."""
    extra = [(0, max(0, rows - image.shape[0])), (0, max(0, cols - image.shape[1]))]
    extra += [(0, 0)] * (image.ndim - 2)
    if not any(e[1] for e in extra):
        return image
    return np.pad(image, extra, mode={"replicate": "edge", "zero": "constant"}[pad])


def split_tiles(image: np.ndarray, tile_width: int, tile_length: int, pad: str = "replicate") -> list[np.ndarray]:
    """Tiles of tile_length x tile_width in TIFF order (row by row from the top
    left); edge tiles are padded to full size."""
    h, w = image.shape[:2]
    across, down = -(-w // tile_width), -(-h // tile_length)
    full = pad_image(image, down * tile_length, across * tile_width, pad)
    return [
        full[r * tile_length:(r + 1) * tile_length, c * tile_width:(c + 1) * tile_width]
        for r in range(down)
        for c in range(across)
    ]


def to_frame(tile: np.ndarray, layout: str = "nf1") -> np.ndarray:
    """Lay the samples of a tile (rows, cols) or (rows, cols, S) out as a
    frame (Y, X, Nf); the samples keep their raster order in every layout.
    nf1: Y=rows, X=cols, Nf=S. nf2: X=cols/2, Nf=2S (pairs of neighbouring
    pixels as components). rows2: Y=rows/2, X=2*cols, Nf=S (two rows per line)."""
    t = _as_frame(tile)
    rows, cols, s = t.shape
    if layout == "nf1":
        return t
    if layout == "nf2":
        if cols % 2 or s > 2:
            raise ValueError("nf2 needs an even width and at most 2 samples per pixel")
        return t.reshape(rows, cols // 2, 2 * s)
    if layout == "rows2":
        if rows % 2:
            raise ValueError("rows2 needs an even height")
        return t.reshape(rows // 2, 2 * cols, s)
    raise ValueError(f"unknown layout {layout!r}")


def from_frame(frame: np.ndarray, layout: str, samples_per_pixel: int = 1) -> np.ndarray:
    """Inverse of to_frame: a decoded frame back to (rows, cols, S)."""
    f = _as_frame(frame)
    y, x, nf = f.shape
    if layout == "nf1":
        return f
    if layout == "nf2":
        return f.reshape(y, x * 2, samples_per_pixel)
    if layout == "rows2":
        return f.reshape(y * 2, x // 2, nf)
    raise ValueError(f"unknown layout {layout!r}")


def encode_tiles(
    image: np.ndarray,
    tile_width: int,
    tile_length: int,
    precision: int,
    *,
    layout: str = "nf1",
    pad: str = "replicate",
    **options,
) -> list[bytes]:
    """Split image (H, W) or (H, W, S) into tiles and encode each as one
    stream in the given layout; options go to encode_ljpeg."""
    return [
        encode_ljpeg(to_frame(t, layout), precision, **options)
        for t in split_tiles(image, tile_width, tile_length, pad)
    ]
