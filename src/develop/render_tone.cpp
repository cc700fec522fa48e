/*
 * Computes the render's tone mappings one value at a time. tone_spline turns a flat list of x, y
 * pairs into knots with solved slopes, and evaluate only reads the result, so one spline serves
 * many samples. The other two functions stand alone.
 */
#include "develop/render_tone.hpp"

#include <algorithm>
#include <cmath>

#include "develop/tone_curve_data.hpp"

namespace dng::develop {

double default_tone_curve(double x) {
    const double s = std::clamp(x, 0.0, 1.0) * 1024.0;
    // The cap keeps i + 1 inside the table: x = 1 gives s = 1024, i = 1023 and f = 1, which reads
    // the last sample.
    const int i = std::min(int(s), 1023);
    const double f = s - i;
    return kDefaultToneCurve[i] * (1.0 - f) + kDefaultToneCurve[i + 1] * f;
}

ToneSpline tone_spline(const std::vector<double>& points) {
    ToneSpline s;
    const size_t n = points.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        s.x.push_back(points[2 * i]);
        s.y.push_back(points[2 * i + 1]);
    }
    s.slope.assign(n, 0.0);
    // A single point keeps slope 0; evaluate then returns its y everywhere, and with no points
    // returns x.
    if (n < 2) return s;
    // First guesses: at each inner point the mean of the two chords'
    // slopes, weighted by the other chord's width; at the ends, the chord
    // extrapolated.
    std::vector<double>& S = s.slope;
    // The x values must rise strictly: chords divide by their widths, and evaluate bisects them.
    double a = s.x[1] - s.x[0];
    double b = (s.y[1] - s.y[0]) / a;
    S[0] = b;
    for (size_t j = 2; j < n; ++j) {
        const double c = s.x[j] - s.x[j - 1];
        const double d = (s.y[j] - s.y[j - 1]) / c;
        S[j - 1] = (b * c + d * a) / (a + c);
        a = c;
        b = d;
    }
    S[n - 1] = 2.0 * b - S[n - 2];
    S[0] = 2.0 * S[0] - S[1];
    if (n > 2) {
        // Then the slopes that make the second derivative continuous, by a
        // tridiagonal solve with those guesses as the right-hand side.
        std::vector<double> e(n), f(n), g(n);
        // S[0] + S[1] is twice the first chord's slope, so this row makes the second derivative
        // zero at the end; the last row mirrors it.
        f[0] = 0.5;
        e[n - 1] = 0.5;
        g[0] = 0.75 * (S[0] + S[1]);
        g[n - 1] = 0.75 * (S[n - 2] + S[n - 1]);
        for (size_t j = 1; j + 1 < n; ++j) {
            const double w = (s.x[j + 1] - s.x[j - 1]) * 2.0;
            e[j] = (s.x[j + 1] - s.x[j]) / w;
            f[j] = (s.x[j] - s.x[j - 1]) / w;
            g[j] = 1.5 * S[j];
        }
        for (size_t j = 1; j < n; ++j) {
            const double w = 1.0 - f[j - 1] * e[j];
            if (j != n - 1) f[j] /= w;
            g[j] = (g[j] - g[j - 1] * e[j]) / w;
        }
        for (size_t j = n - 1; j-- > 0;) g[j] -= f[j] * g[j + 1];
        S = g;
    }
    return s;
}

double evaluate(const ToneSpline& s, double x) {
    const size_t n = s.x.size();
    if (n == 0) return x;
    if (x <= s.x.front()) return s.y.front();
    if (x >= s.x.back()) return s.y.back();
    // The returns above leave x strictly inside, so j is between 1 and n - 1.
    const size_t j = size_t(std::upper_bound(s.x.begin(), s.x.end(), x) - s.x.begin());
    // Hermite segment between points j-1 and j.
    const double x0 = s.x[j - 1], x1 = s.x[j], y0 = s.y[j - 1], y1 = s.y[j];
    const double w = x1 - x0;
    const double t = (x - x0) / w, u = (x1 - x) / w;
    return (y0 * (2.0 - u + t) + s.slope[j - 1] * w * t) * u * u +
           (y1 * (2.0 - t + u) - s.slope[j] * w * u) * t * t;
}

double exposure_tone(double exposure, double x) {
    if (exposure >= 0.0) return x;
    const double slope = std::pow(2.0, exposure);
    // Chosen so value and slope both match at 0.25: exposure -1 gives slope 0.5, a = 8/9, b = c =
    // 1/18, and both pieces yield 0.125.
    const double a = 16.0 / 9.0 * (1.0 - slope);
    const double b = slope - 0.5 * a;
    const double c = 1.0 - a - b;
    return x <= 0.25 ? x * slope : (a * x + b) * x + c;
}

}  // namespace dng::develop
