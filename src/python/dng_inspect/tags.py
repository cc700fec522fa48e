"""The --tags view of dng-inspect: every directory of a file with every tag,
by name, one line a tag, as exiftool lists them; long values shortened and
big ones (left in the file by dng.Ifd) shown by their size, not read."""

from __future__ import annotations

from typing import Any

import dng

# Values longer than this many characters are cut, and lists of more
# numbers than this are shown by their first few.
TEXT_WIDTH = 80
NUMBERS_SHOWN = 8


def _number(value: Any) -> str:
    if isinstance(value, dng.Rational):
        return f"{value.numerator}/{value.denominator}"
    if isinstance(value, float):
        return f"{value:.10g}"
    return str(value)


def value_text(entry: dng.Entry) -> str:
    """The value of an entry as one short line."""
    value = entry.value
    if isinstance(value, dng.LazyValue):
        return f"({value.size} bytes, not read)"
    if value is None:
        return f"({entry.type_name}, not decoded)"
    if isinstance(value, str):
        text = value if len(value) <= TEXT_WIDTH else value[:TEXT_WIDTH - 3] + "..."
        return text.replace("\n", " ").replace("\r", " ")
    if isinstance(value, bytes):
        head = value[:16].hex(" ")
        return head if len(value) <= 16 else f"{head} ... ({len(value)} bytes)"
    if isinstance(value, tuple) and not isinstance(value, dng.Rational):
        shown = " ".join(_number(v) for v in value[:NUMBERS_SHOWN])
        return shown if len(value) <= NUMBERS_SHOWN else f"{shown} ... ({len(value)} values)"
    return _number(value)


def format_tags(path: str, ifds: tuple[dng.Ifd, ...]) -> str:
    """The text block: the path, then per directory a heading "[name] at
    offset" and one line per entry: name (or its number), tag number,
    type and count, value."""
    lines = [path]
    for ifd in ifds:
        lines.append(f"  [{ifd.name}] at {ifd.offset}, {len(ifd.entries)} entries")
        for e in ifd.entries:
            name = e.name or f"Tag 0x{e.tag:04X}"
            kind = f"{e.type_name}[{e.count}]"
            lines.append(f"    {name:<28} {e.tag:>5}  {kind:<14} {value_text(e)}")
    return "\n".join(lines)


def _json_value(value: Any) -> Any:
    if isinstance(value, dng.LazyValue):
        return {"length": value.size, "offset": value.offset}
    if isinstance(value, dng.Rational):
        return [value.numerator, value.denominator]
    if isinstance(value, bytes):
        return {"length": len(value), "hex_prefix": value[:16].hex()}
    if isinstance(value, tuple):
        return [_json_value(v) for v in value]
    if isinstance(value, float) and value != value or value in (float("inf"), float("-inf")):
        return None
    return value


def tags_json(ifds: tuple[dng.Ifd, ...]) -> list[dict[str, Any]]:
    """The directories as JSON data: name, offset and entries (tag, name,
    type, count, value; rationals as [numerator, denominator], bytes and
    values not read as their length and where they are)."""
    return [{"name": ifd.name, "offset": ifd.offset,
             "entries": [{"tag": e.tag, "name": e.name, "type": e.type_name, "count": e.count,
                          "value": _json_value(e.value)} for e in ifd.entries]}
            for ifd in ifds]
