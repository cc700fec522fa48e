#!/usr/bin/env bash
# The main job on a small file: sets up the machine, builds the module, makes
# a small lossless-JPEG DNG with the project's builder and shows what the
# module reads from it (dng-inspect), with a quick-look picture.
# Pass DNG files as arguments to inspect those instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
mkdir -p build/demo
if [ $# -eq 0 ]; then
    set -- "$(.venv/bin/python scripts/make_sample.py build/demo/sample.dng)"
fi
.venv/bin/dng-inspect --png build/demo/ "$@"
echo "quick-look pictures: build/demo/"
