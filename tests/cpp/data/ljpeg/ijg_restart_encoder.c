/*
 * Writes a lossless JPEG stream with restart intervals through DCMTK's
 * lossless JPEG library (libijg16, the one dcmcjpeg encodes 16-bit lossless
 * data with), which dcmcjpeg itself offers no option for. Used by
 * make_fixtures.sh only.
 *
 * usage: ijg_restart_encoder in.raw out.jpg width height components
 *                            predictor point_transform restart_lines
 * in.raw holds width * height * components little-endian 16-bit samples,
 * pixel-interleaved; the stream has precision 16, optimised Huffman tables
 * and a DRI segment of restart_lines lines.
 */
#include <stdio.h>
#include <stdlib.h>

/* The library's public header, from DCMTK's source (Debian ships only the
   built library); it includes DCMTK's osconfig.h, from libdcmtk-dev. */
#include "jpeglib16.h"

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: %s in.raw out.jpg width height components predictor pt lines\n",
                argv[0]);
        return 2;
    }
    const int width = atoi(argv[3]), height = atoi(argv[4]), components = atoi(argv[5]);
    const int predictor = atoi(argv[6]), pt = atoi(argv[7]), lines = atoi(argv[8]);
    const size_t n = (size_t)width * height * components;
    unsigned char* bytes = malloc(2 * n);
    JSAMPLE* samples = malloc(n * sizeof(JSAMPLE));
    FILE* in = fopen(argv[1], "rb");
    if (!in || fread(bytes, 2, n, in) != n) {
        fprintf(stderr, "cannot read %zu samples from %s\n", n, argv[1]);
        return 1;
    }
    fclose(in);
    for (size_t i = 0; i < n; ++i) samples[i] = (JSAMPLE)(bytes[2 * i] | bytes[2 * i + 1] << 8);

    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* out = fopen(argv[2], "wb");
    jpeg_stdio_dest(&c, out);
    const J_COLOR_SPACE space =
        components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_UNKNOWN;
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space); /* RGB stays RGB: no colour transform */
    c.data_precision = 16;
    jpeg_simple_lossless(&c, predictor, pt);
    c.optimize_coding = TRUE;
    c.restart_in_rows = lines;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = samples + (size_t)c.next_scanline * width * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(out);
    free(samples);
    free(bytes);
    return 0;
}
