#include "develop/render_look.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "develop/render.hpp"
#include "develop/render_tone.hpp"

namespace dng::develop::render {

namespace {

double srgb_encode(double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}
double srgb_decode(double y) {
    return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
}

// The hue/saturation map for the white: the illuminants' maps blended with
// the weights of the colour matrices. Maps of other sizes than the first
// are not blended in.
HueSatTable hue_sat_for_white(const ColourInputs& in, const std::array<double, 3>& w) {
    const HueSatTable* first = nullptr;
    for (const HueSatTable& t : in.hue_sat_map) {
        if (!t.empty()) {
            first = &t;
            break;
        }
    }
    if (!first) return {};
    HueSatTable out = *first;
    // With a single map, or weights on illuminants without one, the map
    // there is used whole.
    double total = 0.0;
    for (int k = 0; k < 3; ++k) {
        if (w[k] != 0.0 && in.hue_sat_map[k].data.size() == first->data.size()) total += w[k];
    }
    if (total <= 0.0) return out;
    std::fill(out.data.begin(), out.data.end(), 0.0f);
    for (int k = 0; k < 3; ++k) {
        const HueSatTable& t = in.hue_sat_map[k];
        if (w[k] == 0.0 || t.data.size() != first->data.size()) continue;
        const float f = float(w[k] / total);
        for (size_t i = 0; i < out.data.size(); ++i) out.data[i] += f * t.data[i];
    }
    return out;
}

}  // namespace

HueSatStep plan_hue_sat(const HueSatTable& t) {
    HueSatStep s;
    if (t.empty()) return s;
    s.hues = t.hues;
    s.sats = t.sats;
    s.vals = t.vals;
    s.hue_scale = float(t.hues) / 6.0f;
    s.sat_scale = float(t.sats - 1);
    s.val_scale = float(t.vals > 1 ? t.vals - 1 : 0);
    s.hue_step = int32_t(t.sats * 4);
    s.val_step = int32_t(size_t(t.hues) * t.sats * 4);
    const size_t cells = t.data.size() / 3;
    s.cells.assign(cells * 4, 0.0f);
    for (size_t i = 0; i < cells; ++i) std::copy_n(&t.data[i * 3], 3, &s.cells[i * 4]);
    s.srgb = t.srgb_value_encoding;
    if (s.srgb) {
        s.encode = CurveTable([](double x) { return srgb_encode(x); });
        s.decode = CurveTable([](double y) { return srgb_decode(y); });
    }
    return s;
}

DNG_RENDER_CLONES void apply_hue_sat(const HueSatStep& t, Span& span, int n) {
    float* __restrict R = span.r;
    float* __restrict G = span.g;
    float* __restrict B = span.b;
    alignas(32) float H[kSpan], S[kSpan], V[kSpan], VE[kSpan];
    alignas(32) float hf[kSpan], sf[kSpan], vf[kSpan], VS[kSpan];
    alignas(32) int32_t at0[kSpan], at1[kSpan];  // the cells of hues h0 and h1 at s0, v0

    // RGB to HSV. Every candidate is worked out and the right one chosen,
    // so that the loop has no branches.
    for (int i = 0; i < n; ++i) {
        const float r = R[i], g = G[i], b = B[i];
        const float v = std::max(r, std::max(g, b));
        const float gap = v - std::min(r, std::min(g, b));
        const bool grey = !(gap > 0.0f);
        const float num = r == v ? g - b : (g == v ? b - r : r - g);
        const float base = r == v ? 0.0f : (g == v ? 2.0f : 4.0f);
        float h = base + num / (grey ? 1.0f : gap);
        h = h < 0.0f ? h + 6.0f : h;
        H[i] = grey ? 0.0f : h;
        S[i] = grey ? 0.0f : gap / (grey ? 1.0f : v);
        V[i] = v;
    }
    if (t.srgb) {
        for (int i = 0; i < n; ++i) VE[i] = unit(V[i]);
        apply_curve(t.encode, VE, n);
    } else {
        for (int i = 0; i < n; ++i) VE[i] = V[i];
    }
    // The table's cell: hue wraps round, saturation and value stop at the
    // last cell (whose far edge they reach at 1).
    const int hues = int(t.hues), sats = int(t.sats), vals = int(t.vals);
    const float hue_scale = t.hue_scale, sat_scale = t.sat_scale, val_scale = t.val_scale;
    const int32_t hue_step = t.hue_step, val_step = t.val_step;
    for (int i = 0; i < n; ++i) {
        const float hs = H[i] * hue_scale;
        int h0 = int(hs), h1 = h0 + 1;
        const bool wrap = h0 >= hues - 1;
        h0 = wrap ? hues - 1 : h0;
        h1 = wrap ? 0 : h1;
        hf[i] = hs - float(h0);
        const float ss = S[i] * sat_scale;
        const int s0 = std::min(int(ss), sats - 2);
        sf[i] = ss - float(s0);
        int v0 = 0;
        float fv = 0.0f;
        if (vals > 1) {
            const float vs = unit(VE[i]) * val_scale;
            v0 = std::min(int(vs), vals - 2);
            fv = vs - float(v0);
        }
        vf[i] = fv;
        at0[i] = v0 * val_step + h0 * hue_step + s0 * 4;
        at1[i] = v0 * val_step + h1 * hue_step + s0 * 4;
    }
    // The cells around each pixel, weighted: four floats a cell, one vector.
    alignas(32) float acc[kSpan * 4];
    const float* cells = t.cells.data();
    const bool two_values = vals > 1;
    for (int i = 0; i < n; ++i) {
        const float fh = hf[i], fs = sf[i], fv = vf[i];
        const float wv0 = two_values ? 1.0f - fv : 1.0f;
        const float w[4] = {wv0 * (1.0f - fh), wv0 * fh, 0.0f, 0.0f};
        const float* a = cells + at0[i];
        const float* b = cells + at1[i];
#if defined(__SSE2__)
        const __m128 s0 = _mm_set1_ps(1.0f - fs), s1 = _mm_set1_ps(fs);
        __m128 sum = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(w[0]), s0), _mm_loadu_ps(a));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(w[0]), s1), _mm_loadu_ps(a + 4)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(w[1]), s0), _mm_loadu_ps(b)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(w[1]), s1), _mm_loadu_ps(b + 4)));
        if (two_values) {
            const float wv1 = fv;
            const __m128 u0 = _mm_set1_ps(wv1 * (1.0f - fh)), u1 = _mm_set1_ps(wv1 * fh);
            a += t.val_step;
            b += t.val_step;
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(u0, s0), _mm_loadu_ps(a)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(u0, s1), _mm_loadu_ps(a + 4)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(u1, s0), _mm_loadu_ps(b)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(u1, s1), _mm_loadu_ps(b + 4)));
        }
        _mm_store_ps(acc + 4 * i, sum);
#else
        // The same products and sums, in the same order, one float at a time.
        float sum[3] = {0.0f, 0.0f, 0.0f};
        const float ws[2] = {1.0f - fs, fs};
        for (int dv = 0; dv < (two_values ? 2 : 1); ++dv) {
            const float wv = two_values ? (dv ? fv : 1.0f - fv) : 1.0f;
            const float wh[2] = {wv * (1.0f - fh), wv * fh};
            const float* c[2] = {a + dv * t.val_step, b + dv * t.val_step};
            for (int dh = 0; dh < 2; ++dh) {
                for (int ds = 0; ds < 2; ++ds) {
                    const float wt = wh[dh] * ws[ds];
                    for (int k = 0; k < 3; ++k) sum[k] += wt * c[dh][ds * 4 + k];
                }
            }
        }
        std::copy_n(sum, 3, acc + 4 * i);
        acc[4 * i + 3] = 0.0f;
#endif
    }
    // HSV back to RGB.
    for (int i = 0; i < n; ++i) {
        const float shift = acc[4 * i], sat = acc[4 * i + 1], val = acc[4 * i + 2];
        // The shift may be any number of turns; the hue is brought back to
        // 0..6 (a sum that overflowed leaves it as it was).
        float h = H[i];
        const float shifted = h + shift * (6.0f / 360.0f);
        const float turns = shifted / 6.0f;
        const bool finite = std::fabs(turns) < 1.0e9f;
        const float whole = float(int32_t(finite ? turns : 0.0f));
        const float below = whole > turns ? whole - 1.0f : whole;  // floor
        h = finite ? shifted - 6.0f * below : h;
        h = ((h >= 0.0f) & (h < 6.0f)) ? h : 0.0f;
        H[i] = h;
        S[i] = std::min(S[i] * sat, 1.0f);
        VS[i] = val;
    }
    // The new value: of the sRGB-encoded value on such a table.
    const float* old = t.srgb ? VE : V;
    for (int i = 0; i < n; ++i) VE[i] = unit(old[i] * VS[i]);
    if (t.srgb) apply_curve(t.decode, VE, n);
    for (int i = 0; i < n; ++i) {
        const float h = H[i], s = S[i], vn = VE[i];
        // The sector as a float: choices on floats alone make vector code.
        const float sector = std::min(float(int(h)), 5.0f);
        const float f = h - sector;
        const float p = vn * (1.0f - s), q = vn * (1.0f - s * f);
        const float u = vn * (1.0f - s * (1.0f - f));
        const bool grey = !(s > 0.0f);
        const float r1 = sector == 1.0f ? q : (sector == 4.0f ? u : p);
        const float g1 = sector == 0.0f ? u : (sector == 3.0f ? q : p);
        const float b1 = sector == 2.0f ? u : (sector == 5.0f ? q : p);
        const float r = sector == 0.0f ? vn : (sector == 5.0f ? vn : r1);
        const float g = sector == 1.0f ? vn : (sector == 2.0f ? vn : g1);
        const float b = sector == 3.0f ? vn : (sector == 4.0f ? vn : b1);
        R[i] = grey ? vn : r;
        G[i] = grey ? vn : g;
        B[i] = grey ? vn : b;
    }
}

namespace {

// Per pixel the gains of its two tables at points n and n + 1 (four floats
// from `at` in GainRow::pairs), interpolated between the points by nf and
// between the tables by xf, then applied, the result held to 0..1.
DNG_RENDER_INLINE void apply_gains(const float* t, const int32_t* at, const float* nf,
                                   const float* xf, Span& span, int n) {
    float* __restrict R = span.r;
    float* __restrict G = span.g;
    float* __restrict B = span.b;
    int i = 0;
#if defined(__SSE2__)
    // Four pixels' four gains turned into four vectors: table h at point n,
    // table h + 1 at n, h at n + 1, h + 1 at n + 1. The gains go on in the
    // same loop, so that no other width of vector reads them back.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 a0 = _mm_loadu_ps(t + at[i]), b0 = _mm_loadu_ps(t + at[i + 1]);
        __m128 a1 = _mm_loadu_ps(t + at[i + 2]), b1 = _mm_loadu_ps(t + at[i + 3]);
        _MM_TRANSPOSE4_PS(a0, b0, a1, b1);
        const __m128 f = _mm_loadu_ps(nf + i);
        const __m128 g0 = _mm_add_ps(a0, _mm_mul_ps(_mm_sub_ps(a1, a0), f));
        const __m128 g1 = _mm_add_ps(b0, _mm_mul_ps(_mm_sub_ps(b1, b0), f));
        const __m128 x = _mm_loadu_ps(xf + i);
        const __m128 k = _mm_add_ps(g0, _mm_mul_ps(_mm_sub_ps(g1, g0), x));
        // unit(): max(0, v) then min(v, 1), operands in that order.
        const auto gained = [&](float* c) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(c + i), k);
            _mm_storeu_ps(c + i, _mm_min_ps(_mm_max_ps(v, zero), one));
        };
        gained(R);
        gained(G);
        gained(B);
    }
#endif
    for (; i < n; ++i) {
        const float* e = t + at[i];
        const float g0 = e[0] + (e[2] - e[0]) * nf[i];
        const float g1 = e[1] + (e[3] - e[1]) * nf[i];
        const float k = g0 + (g1 - g0) * xf[i];
        R[i] = unit(R[i] * k);
        G[i] = unit(G[i] * k);
        B[i] = unit(B[i] * k);
    }
}

}  // namespace

GainStep plan_gain(const GainTableMap* map, double exposure, uint32_t stage3_rows,
                   uint32_t stage3_cols, uint32_t crop_top, uint32_t crop_left, uint32_t cols) {
    GainStep g;
    if (!map) return g;
    g.map = map;
    g.row_tables = size_t(map->points_h) * map->table_points <= kMaxRowTable;
    // Its weights see the image before BaselineExposure, so they are scaled
    // by 2^BaselineExposure.
    g.weight_gain = float(std::pow(2.0, exposure));
    g.all_rows = float(stage3_rows);
    g.top = crop_top;
    const float all_cols = float(stage3_cols);
    g.columns.resize(cols);
    g.x0.resize(cols);
    g.xf.resize(cols);
    // Positions relative to the whole stage 3 image, at pixel centres.
    for (uint32_t c = 0; c < cols; ++c) {
        const GainColumn gc = gain_column(*map, (float(crop_left + c) + 0.5f) / all_cols);
        g.columns[c] = gc;
        g.x0[c] = int32_t(gc.x0 * (map->table_points + 1) * 2);
        g.xf[c] = gc.xf;
    }
    return g;
}

void prepare_gain_row(const GainStep& g, uint32_t row, GainRow& out) {
    const float v = (float(g.top + row) + 0.5f) / g.all_rows;
    if (g.row_tables) {
        // The tables between the map's rows, each followed by a copy of its
        // last gain: the gains at points n and n + 1 are then side by side
        // for every n, the last included.
        const GainColumn y = gain_map_row(*g.map, v);
        const uint32_t columns = g.map->points_h, points = g.map->table_points;
        const size_t stride = size_t(columns) * points;
        out.tables.resize(size_t(columns) * (points + 1));
        const float* a = g.map->gains.data() + y.x0 * stride;
        const float* b = g.map->gains.data() + y.x1 * stride;
        const float f = y.xf;
        for (uint32_t h = 0; h < columns; ++h) {
            float* __restrict o = out.tables.data() + size_t(h) * (points + 1);
            const float* ah = a + size_t(h) * points;
            const float* bh = b + size_t(h) * points;
            for (uint32_t n = 0; n < points; ++n) o[n] = ah[n] + (bh[n] - ah[n]) * f;
            o[points] = o[points - 1];
        }
        // Then each table point by point beside the next table (the last
        // beside itself): a pixel's four gains, tables h and h + 1 at points n
        // and n + 1, are four floats in a row.
        const size_t width = points + 1;
        out.pairs.resize(size_t(columns) * width * 2);
        for (uint32_t h = 0; h < columns; ++h) {
            const float* x = out.tables.data() + size_t(h) * width;
            const float* y = out.tables.data() + size_t(std::min(h + 1, columns - 1)) * width;
            float* __restrict o = out.pairs.data() + size_t(h) * width * 2;
            for (size_t n = 0; n < width; ++n) {
                o[2 * n] = x[n];
                o[2 * n + 1] = y[n];
            }
        }
    } else {
        out.y = gain_map_row(*g.map, v);
    }
}

DNG_RENDER_CLONES void apply_gain(const GainStep& g, const GainRow& row, uint32_t col, Span& span,
                                  int n) {
    float* __restrict R = span.r;
    float* __restrict G = span.g;
    float* __restrict B = span.b;
    const GainTableMap& map = *g.map;
    if (!g.row_tables) {
        for (int i = 0; i < n; ++i) {
            const float k = gain_of(map, nullptr, g.columns[col + i], R[i], G[i], B[i],
                                    g.weight_gain, &row.y);
            R[i] = unit(R[i] * k);
            G[i] = unit(G[i] * k);
            B[i] = unit(B[i] * k);
        }
        return;
    }
    {
        const float w0 = map.weights[0], w1 = map.weights[1], w2 = map.weights[2];
        const float w3 = map.weights[3], w4 = map.weights[4], wg = g.weight_gain;
        // Scaled by the number of table points, not that less one: the top
        // table point stands for weights of 1 - 1/N and above.
        const float points = float(map.table_points);
        const int32_t limit = int32_t(map.table_points - 1);
        const bool gamma = map.gamma != 1.0f;
        alignas(32) float weight[kSpan];
        alignas(32) int32_t at[kSpan];
        alignas(32) float nf[kSpan];
        const int32_t* x0 = g.x0.data() + col;
        // The pixels' weights, and without a gamma at once their places in
        // the tables.
        for (int i = 0; i < n; ++i) {
            const float r = R[i], gg = G[i], b = B[i];
            const float lo = std::min(r, std::min(gg, b));
            const float hi = std::max(r, std::max(gg, b));
            const float w = (w0 * r + w1 * gg + w2 * b + w3 * lo + w4 * hi) * wg;
            // NaN and infinities weigh 0.
            const float finite = std::fabs(w) <= std::numeric_limits<float>::max() ? w : 0.0f;
            const float clamped = std::min(std::max(finite, 0.0f), 1.0f);
            weight[i] = clamped;
            const float scaled = clamped * points;
            const int32_t n0 = std::min(int32_t(scaled), limit);
            at[i] = x0[i] + 2 * n0;
            nf[i] = scaled - float(n0);
        }
        if (gamma) {
            for (int i = 0; i < n; ++i) {
                const float scaled = std::pow(weight[i], map.gamma) * points;
                const int32_t n0 = std::min(int32_t(scaled), limit);
                at[i] = x0[i] + 2 * n0;
                nf[i] = scaled - float(n0);
            }
        }
        apply_gains(row.pairs.data(), at, nf, g.xf.data() + col, span, n);
    }
}

LookStep plan_look(const ColourInputs& in, const std::array<double, 3>& weights, bool mono,
                   double exposure) {
    LookStep s;
    s.on = true;
    if (!mono) {
        s.hue_sat = plan_hue_sat(hue_sat_for_white(in, weights));
        s.look_table = plan_hue_sat(in.look_table);
    }
    const double shadows = (in.output_referred || in.default_black_render_none) ? 0.0 : 5.0;
    const double ramp_white = 1.0 / std::pow(2.0, std::max(0.0, exposure));
    const double black = std::min(shadows * in.shadow_scale * 0.001, 0.99 * ramp_white);
    const double slope = 1.0 / (ramp_white - black);
    const double radius = std::min(0.5 * black, (1.0 / 16.0) / slope);
    s.ramp.toe_start = float(black - radius);
    s.ramp.toe_end = float(black + radius);
    s.ramp.black = float(black);
    s.ramp.slope = float(slope);
    s.ramp.toe_scale = float(radius > 0.0 ? slope / (4.0 * radius) : 0.0);
    if (in.output_referred) {
        s.tone = CurveTable([&](double x) { return exposure_tone(exposure, x); });
    } else if (!in.tone_curve.empty()) {
        const ToneSpline spline = tone_spline(in.tone_curve);
        s.tone = CurveTable([&](double x) { return evaluate(spline, exposure_tone(exposure, x)); });
    } else {
        s.tone = CurveTable([&](double x) { return default_tone_curve(exposure_tone(exposure, x)); });
    }
    return s;
}

DNG_RENDER_CLONES void apply_tone(const CurveTable& curve, Span& span, int n) {
    float* __restrict R = span.r;
    float* __restrict G = span.g;
    float* __restrict B = span.b;
    alignas(32) float hi[kSpan], lo[kSpan];
    alignas(32) float top[kSpan], bottom[kSpan];  // which channel is largest, smallest
    // The largest and smallest channel, the first of equals: ties are
    // settled as the one-pixel rule settles them.
    for (int i = 0; i < n; ++i) {
        const float r = R[i], g = G[i], b = B[i];
        float h = g > r ? 1.0f : 0.0f;
        float vh = g > r ? g : r;
        h = b > vh ? 2.0f : h;
        vh = b > vh ? b : vh;
        float l = g < r ? 1.0f : 0.0f;
        float vl = g < r ? g : r;
        l = b < vl ? 2.0f : l;
        vl = b < vl ? b : vl;
        hi[i] = vh;
        lo[i] = vl;
        top[i] = h;
        bottom[i] = l;
    }
    alignas(32) float th[kSpan], tl[kSpan];
    apply_curve(curve, hi, th, n);
    apply_curve(curve, lo, tl, n);
    for (int i = 0; i < n; ++i) {
        // Channels numbered as floats: choices on floats alone make vector code.
        const float h = top[i], l = bottom[i], m = 3.0f - h - l;
        const float vh = hi[i], vl = lo[i], a = th[i], z = tl[i];
        const float r = R[i], g = G[i], b = B[i];
        // The middle channel keeps its place between the other two; all
        // three equal (h == l), each goes through the curve.
        const float vm = m == 0.0f ? r : (m == 1.0f ? g : b);
        const float mid = z + (a - z) * (vm - vl) / (h == l ? 1.0f : vh - vl);
        const float rz = l == 0.0f ? z : mid, gz = l == 1.0f ? z : mid, bz = l == 2.0f ? z : mid;
        const float ra = h == 0.0f ? a : rz, ga = h == 1.0f ? a : gz, ba = h == 2.0f ? a : bz;
        R[i] = h == l ? a : ra;
        G[i] = h == l ? a : ga;
        B[i] = h == l ? a : ba;
    }
}

}  // namespace dng::develop::render
