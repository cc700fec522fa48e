#!/usr/bin/env bash
# The main job on a small file: sets up the machine, builds the module, makes
# a small lossless-JPEG DNG with the project's builder and shows what the
# module reads from it (dng-inspect), with a quick-look picture.
# Pass DNG files (or folders of them) as arguments to inspect those instead:
# files get a picture each, folders one line per file.
set -euo pipefail
here=$PWD  # file arguments are relative to where the script was started
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
mkdir -p build/demo
png=(--png "$root/build/demo/")
if [ $# -eq 0 ]; then
    set -- "$(.venv/bin/python scripts/make_sample.py build/demo/sample.dng)"
else
    cd "$here"
fi
for arg in "$@"; do
    if [ -d "$arg" ]; then png=(); fi  # folder mode draws no pictures
done
status=0
"$root/.venv/bin/dng-inspect" "${png[@]}" "$@" || status=$?
if [ ${#png[@]} -gt 0 ]; then echo "quick-look pictures: build/demo/"; fi
exit "$status"
