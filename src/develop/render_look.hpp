// The render's look, in linear ProPhoto on 0..1, in the reference render's
// order: the profile's HueSatMap, the ProfileGainTableMap, the exposure and
// shadows ramp, the LookTable and the tone curve. Each part is prepared once
// per file in the form the pixel loop reads (tables of hue, saturation and
// value cells four floats apart, curves as dense tables) and applied to a
// span at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "develop/colour.hpp"
#include "develop/gain_table_lookup.hpp"
#include "develop/render_span.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dng::develop::render {

// A hue/saturation/value table (HueSatTable) ready for the pixel loop.
struct HueSatStep {
    uint32_t hues = 0, sats = 0, vals = 0;
    float hue_scale = 0.0f;  // hues / 6: hue 0..6 to cells
    float sat_scale = 0.0f;  // sats - 1
    float val_scale = 0.0f;  // vals - 1
    int32_t hue_step = 0;    // floats from one hue's cells to the next
    int32_t val_step = 0;    // and from one value's to the next
    std::vector<float> cells;  // per cell: hue shift, saturation scale, value scale, 0
    bool srgb = false;         // the value axis indexed by sRGB-encoded value
    CurveTable encode, decode;  // sRGB's curve and its inverse, for `srgb`

    bool empty() const { return cells.empty(); }
};

HueSatStep plan_hue_sat(const HueSatTable& table);

// The table applied to a span of linear RGB in 0..1, in HSV with hue in 0..6.
void apply_hue_sat(const HueSatStep& t, Span& s, int n);

// The gain table map: per image column its map columns and fraction, per
// image row the tables between the map's rows (made by gain_row).
struct GainStep {
    const GainTableMap* map = nullptr;
    bool row_tables = true;  // else the map is read in place, per pixel
    float weight_gain = 1.0f;
    std::vector<int32_t> x0;  // per output column: where its gains start in GainRow::pairs
    std::vector<float> xf;
    std::vector<GainColumn> columns;  // the same, for reading in place
    float all_rows = 1.0f;  // of stage 3: positions are over the whole image
    uint32_t top = 0;       // the crop's first row in stage 3

    bool empty() const { return map == nullptr; }
};

GainStep plan_gain(const GainTableMap* map, double exposure, uint32_t stage3_rows,
                   uint32_t stage3_cols, uint32_t crop_top, uint32_t crop_left, uint32_t cols);

// What one row of the output needs of the map: its tables (a gain more
// each) and those tables paired (see prepare_gain_row), or its place between
// the map's rows.
struct GainRow {
    std::vector<float> tables;
    std::vector<float> pairs;
    GainColumn y;
};
void prepare_gain_row(const GainStep& g, uint32_t row, GainRow& out);

// The gain of each pixel of the span (output columns col .. col + n) applied,
// the result held to 0..1.
void apply_gain(const GainStep& g, const GainRow& row, uint32_t col, Span& s, int n);

// The exposure and shadows ramp of the reference render: black to 0 with a
// short quadratic toe, white to 1.
struct RampStep {
    float toe_start = 0.0f;  // black - radius: 0 below
    float toe_end = 0.0f;    // black + radius: a line above
    float black = 0.0f;
    float slope = 1.0f;
    float toe_scale = 0.0f;  // the toe's parabola
};

DNG_RENDER_INLINE void apply_ramp(const RampStep& ramp, Span& s, int n) {
    const float start = ramp.toe_start, end = ramp.toe_end, black = ramp.black;
    const float slope = ramp.slope, q = ramp.toe_scale;
    float* v[3] = {s.r, s.g, s.b};
    for (int k = 0; k < 3; ++k) {
        float* __restrict c = v[k];
        for (int i = 0; i < n; ++i) {
            const float x = unit(c[i]);
            const float d = x - start;
            const float y = x >= end ? (x - black) * slope : q * d * d;
            c[i] = x <= start ? 0.0f : std::min(std::max(0.0f, y), 1.0f);
        }
    }
}

struct LookStep {
    bool on = false;
    HueSatStep hue_sat;
    GainStep gain;
    RampStep ramp;
    HueSatStep look_table;
    CurveTable tone;  // the tone curve, with the darkening of negative exposure
};

// `weights` are the calibration illuminants' for the white balance (their
// HueSatMaps blended by them); `exposure` the BaselineExposure in force.
LookStep plan_look(const ColourInputs& inputs, const std::array<double, 3>& weights,
                   bool mono, double exposure);

// The tone curve on R, G and B that keeps each pixel's hue: the largest and
// smallest values go through the curve, the middle one keeps its place
// between them.
void apply_tone(const CurveTable& curve, Span& s, int n);

}  // namespace dng::develop::render
