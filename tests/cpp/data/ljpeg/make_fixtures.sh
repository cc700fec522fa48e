#!/bin/sh
# Regenerates the lossless JPEG fixtures of ljpeg_test.cpp with an independent
# encoder: DCMTK's dcmcjpeg (Debian package dcmtk). Each synthetic image is
# written as raw little-endian 16-bit samples (<image>.raw, pixel-interleaved),
# wrapped into an uncompressed DICOM file with dump2dcm, compressed with
# dcmcjpeg in lossless mode with a given selection value (predictor) and
# point transform, and the JPEG stream is taken out of the encapsulated pixel
# data with dcmdump +W. fixtures.txt lists every stream with its image and
# parameters: stream raw width height components precision predictor pt.
#
# Streams with restart intervals: dcmcjpeg has no option for them, so
# ijg_restart_encoder.c drives the library that dcmcjpeg encodes 16-bit
# lossless data with (DCMTK's libijg16) and sets its restart interval.
# Debian ships that library without its headers: set DCMTK_SOURCE to an
# unpacked DCMTK source of the installed version (apt-get source dcmtk), and
# have libdcmtk-dev's headers installed or DCMTK_INCLUDE set to a folder
# holding them (dcmtk/config/osconfig.h). restart_fixtures.txt lists those
# streams: stream raw width height components precision predictor pt lines,
# with `lines` lines per restart interval.
set -eu
cd "$(dirname "$0")"
for tool in python3 dump2dcm dcmcjpeg dcmdump cc ldconfig; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
ijg_headers=${DCMTK_SOURCE:-}/dcmjpeg/libijg16
[ -f "$ijg_headers/jpeglib16.h" ] || { echo "set DCMTK_SOURCE (see above)" >&2; exit 1; }
ijg_library=$(ldconfig -p | awk '/libijg16\.so/ {print $NF; exit}')
[ -n "$ijg_library" ] || { echo "missing DCMTK's libijg16" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -std=c99 -O1 -I"$ijg_headers" -I"${DCMTK_INCLUDE:-/usr/include}" ijg_restart_encoder.c \
    "$ijg_library" -o "$work/ijg_restart_encoder"

# image name, width, height, samples per pixel, bits: smooth gradients plus
# noise from a fixed linear congruential generator, over the whole range of
# the bit depth (so that differences wrap around the sample mask).
make_raw() {
    python3 - "$1" "$2" "$3" "$4" "$5" "$work" <<'PY'
import struct, sys
name, w, h, spp, bits, work = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
top = (1 << bits) - 1
seed = 20240611 + bits * 7 + spp
samples = []
for y in range(h):
    for x in range(w):
        for c in range(spp):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % (top // 40 + 2)
            v = (x * top // (w - 1) * (c + 1) + y * top // (3 * h) + noise) % (top + 1)
            if (x + y) % 23 == 0:
                v = top if c % 2 == 0 else 0  # hard edges: large differences
            samples.append(v)
open(name + ".raw", "wb").write(struct.pack("<%dH" % len(samples), *samples))
pixel = struct.pack("<%dH" % len(samples), *samples) if bits > 8 else bytes(samples)
open(work + "/" + name + ".bin", "wb").write(pixel)
PY
}

# The same, and an uncompressed DICOM file of the image for dcmcjpeg.
make_image() {
    make_raw "$@"
    if [ "$5" -gt 8 ]; then alloc=16; vr=OW; else alloc=8; vr=OB; fi
    if [ "$4" -eq 3 ]; then photometric=RGB; planar="(0028,0006) US 0"; else photometric=MONOCHROME2; planar=""; fi
    cat > "$work/$1.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.$5$4]
(0028,0002) US $4
(0028,0004) CS [$photometric]
$planar
(0028,0010) US $3
(0028,0011) US $2
(0028,0100) US $alloc
(0028,0101) US $5
(0028,0102) US $(($5 - 1))
(0028,0103) US 0
(7fe0,0010) $vr =$work/$1.bin
DUMP
    dump2dcm -q "$work/$1.dump" "$work/$1.dcm"
}

# stream name, image name, width, height, components, bits, predictor, point
# transform. dcmcjpeg's true lossless codec always writes precision 8 or 16;
# for 12-bit data its older codec (+pl) is told to write precision 12 (+bt).
compress() {
    codec=""
    [ "$6" -eq 12 ] && codec="+pl +bt"
    # shellcheck disable=SC2086
    dcmcjpeg -q +el +sv "$7" +pt "$8" $codec "$work/$2.dcm" "$work/$1.dcm"
    rm -rf "$work/items" && mkdir "$work/items"
    dcmdump -q +W "$work/items" "$work/$1.dcm" >/dev/null
    # Item 0 is the empty basic offset table, item 1 the JPEG stream.
    cp "$work/items/$1.dcm.1.raw" "$1.jpg"
    expected=$2.raw
    if [ -n "$codec" ]; then
        # The older codec is not exactly lossless (its output is off by a
        # small offset); the expected samples are DCMTK's own decoding.
        dcmdjpeg -q "$work/$1.dcm" "$work/$1.plain.dcm"
        rm -rf "$work/items" && mkdir "$work/items"
        dcmdump -q +W "$work/items" "$work/$1.plain.dcm" >/dev/null
        expected=$1.dcmtk.raw
        cp "$work/items/$1.plain.dcm.0.raw" "$expected"
    fi
    echo "$1.jpg $expected $3 $4 $5 $6 $7 $8" >> fixtures.txt
}

# stream name, image name, width, height, components, predictor, point
# transform, lines per restart interval; precision 16.
compress_restart() {
    "$work/ijg_restart_encoder" "$2.raw" "$1.jpg" "$3" "$4" "$5" "$6" "$7" "$8"
    echo "$1.jpg $2.raw $3 $4 $5 16 $6 $7 $8" >> restart_fixtures.txt
}

rm -f ./*.jpg ./*.raw fixtures.txt restart_fixtures.txt
make_image gray16 64 48 1 16
make_image gray12 64 48 1 12
make_image gray8 64 48 1 8
make_image rgb8 48 32 3 8
make_image rgb16 32 24 3 16
for sv in 1 2 3 4 5 6 7; do
    compress "gray16_sv$sv" gray16 64 48 1 16 "$sv" 0
done
compress gray16_sv1_pt3 gray16 64 48 1 16 1 3
compress gray12_sv4 gray12 64 48 1 12 4 0
compress gray12_sv6_pt2 gray12 64 48 1 12 6 2
rm gray12.raw  # the 12-bit streams are checked against DCMTK's decoding
compress gray8_sv7 gray8 64 48 1 8 7 0
compress gray8_sv5_pt1 gray8 64 48 1 8 5 1
compress rgb8_sv1 rgb8 48 32 3 8 1 0
compress rgb8_sv6 rgb8 48 32 3 8 6 0
compress rgb16_sv7_pt4 rgb16 32 24 3 16 7 4
make_raw pair16 32 24 2 16
compress_restart gray16_sv1_rst1 gray16 64 48 1 1 0 1
compress_restart gray16_sv7_rst5 gray16 64 48 1 7 0 5
compress_restart pair16_sv6_rst1 pair16 32 24 2 6 0 1
compress_restart pair16_sv1_rst4 pair16 32 24 2 1 0 4
compress_restart rgb16_sv7_rst2 rgb16 32 24 3 7 0 2
compress_restart rgb16_sv6_pt2_rst3 rgb16 32 24 3 6 2 3
