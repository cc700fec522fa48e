"""dng-inspect: a readable summary of DNG files read with dng.load, as text
or JSON, and quick-look PNG pictures of their raw data; one line per file
for whole folders.

Run it as ``dng-inspect FILE...`` or ``python -m dng_inspect FILE...``.
"""

from .cli import main
from .quicklook import encode_png, render
from .summary import summarize

__all__ = ["encode_png", "main", "render", "summarize"]
