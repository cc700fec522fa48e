#!/usr/bin/env bash
# The main job on a small folder: sets up the machine with what building and
# running need (no test tools), builds the package, makes a folder of DNG
# files with the project's builder (charts of two shapes, one file cut
# short), turns it into a dataset with dng-dataset, prints the summary and
# the head of its table, and draws a contact sheet of every entry. The last
# line names the contact sheet.
#   scripts/demo.sh FOLDER      the same with your folder (resumable: run it
#                               again to finish a run that stopped)
#   scripts/demo.sh FILE.dng... dng-inspect on the files, a picture of each
set -euo pipefail
here=$PWD  # arguments are relative to where the script was started
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
DNG_SETUP=build bash scripts/setup.sh
out=$root/build/demo
mkdir -p "$out"
py=$root/.venv/bin/python

files=0
for arg in "$@"; do
    if [ -d "$here/$arg" ] || [ -d "$arg" ]; then :; else files=1; fi
done
if [ $# -gt 0 ] && [ "$files" = 1 ]; then
    # Files: what dng reads from each, and its picture.
    cd "$here"
    if [ $# -eq 1 ]; then png=(--png "$out/$(basename "${1%.*}").png"); else png=(--png "$out/"); fi
    status=0
    "$root/.venv/bin/dng-inspect" "${png[@]}" "$@" || status=$?
    if [ $# -eq 1 ]; then echo "picture: ${png[1]}"; else echo "pictures: $out/"; fi
    exit "$status"
fi

fresh=()
if [ $# -eq 0 ]; then
    rm -rf "$out/photos"
    set -- "$("$py" scripts/make_sample.py --set "$out/photos")"
    dataset=$out/dataset
    fresh=(--overwrite)  # the files were just made again
    echo "(a folder made by scripts/make_sample.py: charts of two shapes, one file cut short)"
else
    cd "$here"
    dataset=$out/$(basename "$(cd "$1" && pwd)")-dataset
fi
status=0
"$root/.venv/bin/dng-dataset" "$@" -o "$dataset" "${fresh[@]}" || status=$?
[ "$status" = 2 ] && exit 2
"$py" - "$dataset" <<'PY'
import os, sys
import pandas as pd
import dng.dataset
table = dng.dataset.open(sys.argv[1]).table
table["source"] = table["source"].map(os.path.basename)
with pd.option_context("display.width", 160, "display.max_colwidth", 40):
    print(table[["source", "array", "position", "error_type", "make", "model", "width",
                 "height"]].head(10).to_string(index=False))
PY
png=$dataset-contact-sheet.png
"$py" "$root/scripts/contact_sheet.py" "$dataset" "$png"
echo "contact sheet: $png"
# The made folder holds a damaged file on purpose: its failure is the demo.
[ "${#fresh[@]}" -gt 0 ] && exit 0
exit "$status"
