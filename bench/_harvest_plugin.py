"""pytest plugin for results_digest.py: keeps a copy of every file the test
builders make (dngbuild.build), one per distinct content, in
$DNG_HARVEST_DIR."""

from __future__ import annotations

import hashlib
import os
from pathlib import Path


def pytest_configure(config):
    out = Path(os.environ["DNG_HARVEST_DIR"])
    out.mkdir(parents=True, exist_ok=True)
    import dngbuild

    original = dngbuild.build

    def build(*args, **kwargs):
        data = original(*args, **kwargs)
        name = hashlib.sha256(data).hexdigest()[:24] + ".dng"
        if len(data) <= 64 << 20 and not (out / name).exists():
            (out / name).write_bytes(data)
        return data

    dngbuild.build = build
