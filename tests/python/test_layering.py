"""The layers of src/ include one way: the decoders know nothing of DNG,
the parser nothing of developing, and developing reads no file (it works
from the values src/dng reads for it)."""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)

# The headers of src/dng that hold values, tables and the thread pool, not
# the reading of a file.
DNG_VALUE_HEADERS = {
    "dng/development_inputs.hpp",
    "dng/dng_image.hpp",
    "dng/field_types.hpp",
    "dng/gain_table_map.hpp",
    "dng/options.hpp",
    "dng/parallel.hpp",
    "dng/pixel_buffer.hpp",
    "dng/tag_table.hpp",
}


def includes(folder):
    """(file, included header) for every quoted include under src/<folder>."""
    for path in sorted((SRC / folder).rglob("*.[ch]pp")):
        for header in INCLUDE.findall(path.read_text()):
            yield path.relative_to(SRC).as_posix(), header


@pytest.mark.parametrize(
    "folder, allowed",
    [
        ("common", {"common"}),
        ("ljpeg", {"common", "ljpeg"}),
        ("codecs", {"common", "codecs", "jpeg", "jxl"}),
        ("dng", {"common", "codecs", "ljpeg", "dng"}),
        ("develop", {"common", "develop"}),
    ],
)
def test_layers_include_one_way(folder, allowed):
    wrong = [
        (f, h)
        for f, h in includes(folder)
        if h.split("/")[0] not in allowed and not (folder == "develop" and h in DNG_VALUE_HEADERS)
    ]
    assert wrong == []


def test_value_headers_read_no_file():
    """The headers of src/dng that developing may include reach no reader
    through their own includes."""
    wrong = []
    for header in sorted(DNG_VALUE_HEADERS):
        for included in INCLUDE.findall((SRC / header).read_text()):
            if included.startswith("dng/") and included not in DNG_VALUE_HEADERS:
                wrong.append((header, included))
    assert wrong == []
