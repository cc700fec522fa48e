#!/usr/bin/env bash
# The main job on a small file: sets up the machine with what building needs
# (no test tools), builds the package, makes a small lossless-JPEG DNG of a
# colour chart with the project's builder, shows what dng reads from it
# (dng-inspect) and draws its picture. The last line names the picture.
# Pass DNG files (or folders of them) as arguments to show those instead:
# files get a picture each, folders one line per file.
set -euo pipefail
here=$PWD  # file arguments are relative to where the script was started
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
DNG_SETUP=build bash scripts/setup.sh
out=$root/build/demo
mkdir -p "$out"
made=0
if [ $# -eq 0 ]; then
    set -- "$(.venv/bin/python scripts/make_sample.py "$out/sample.dng")"
    made=1
else
    cd "$here"
fi
folders=0
for arg in "$@"; do
    if [ -d "$arg" ]; then folders=1; fi  # folder mode draws no pictures
done
png=()
if [ "$folders" = 0 ]; then
    if [ $# -eq 1 ]; then png=(--png "$out/$(basename "${1%.*}").png"); else png=(--png "$out/"); fi
fi
status=0
"$root/.venv/bin/dng-inspect" "${png[@]}" "$@" || status=$?
if [ "$folders" = 0 ] && [ $# -eq 1 ]; then
    [ "$made" = 1 ] && echo "(a colour chart made by scripts/make_sample.py)"
    echo "picture: ${png[1]}"
elif [ "$folders" = 0 ]; then
    echo "pictures: $out/"
fi
exit "$status"
