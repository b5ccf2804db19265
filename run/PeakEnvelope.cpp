// The highest |t + g b| over g >= 0 is the upper envelope of the lines
// t + g b of the pairs and their negations: the points of the upper hull
// from the one of highest t to the one of highest b. A block's pairs are
// first held against a hull of a few of them, the highest at some gains,
// so that only the rare pair outside it is sorted.

#include "run/PeakEnvelope.h"

#include "audio/cloned.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace gorblet::run {

namespace {

using Point = PeakEnvelope::Point;

/// The upper hull of `points` from the point of highest t (the highest b of
/// those) on to the one of highest b, by rising b.
std::vector<Point> upper_chain(std::vector<Point> points) {
    if (points.empty())
        return points;
    std::sort(points.begin(), points.end(), [](const Point& x, const Point& y) {
        return x.b < y.b || (x.b == y.b && x.t > y.t);
    });
    // The start: highest t, and of those the highest b.
    std::size_t start = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].t > points[start].t ||
            (points[i].t == points[start].t && points[i].b > points[start].b))
            start = i;
    std::vector<Point> chain;
    for (std::size_t i = start; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!chain.empty() && p.b == chain.back().b)
            continue; // the same b with no higher t (sorted so)
        // Keep only right turns: a middle point on or below the line from
        // the one before to the new one is never the highest.
        while (chain.size() >= 2) {
            const Point& a = chain[chain.size() - 2];
            const Point& m = chain.back();
            const double cross = (m.b - a.b) * (p.t - a.t) - (m.t - a.t) * (p.b - a.b);
            if (cross < 0)
                break;
            chain.pop_back();
        }
        chain.push_back(p);
    }
    return chain;
}

/// Whether the line of `p` rises above the envelope of `chain` anywhere
/// for g >= 0: at g = 0, at its far end, or at one of its corners, where
/// the difference, concave, has its highest values.
bool outside(const Point& p, const std::vector<Point>& chain, const std::vector<double>& corners) {
    if (p.t > chain.front().t || p.b > chain.back().b)
        return true;
    for (std::size_t j = 0; j < corners.size(); ++j)
        if (p.t + corners[j] * p.b > chain[j].t + corners[j] * chain[j].b)
            return true;
    return false;
}

/// Eight corners at most (eight guards); those missing never hold.
constexpr std::size_t most_corners = 8;

/// How far each pair's magnitudes reach past the lines of `slope` and
/// `level` and past `widest` in b, into `reach`: above 0 for those outside.
/// Only a filter, whose pairs are then tested exactly: built for AVX2 too,
/// as the pass over every value it is.
GORBLET_CLONED void reaches(const float* t, const float* b, std::size_t n,
                            const std::array<float, most_corners>& slope,
                            const std::array<float, most_corners>& level, float widest,
                            float* reach) {
    for (std::size_t i = 0; i < n; ++i) {
        const float at = std::abs(t[i]);
        const float ab = std::abs(b[i]);
        float r = ab - widest;
        for (std::size_t j = 0; j < most_corners; ++j)
            r = std::max(r, at + slope[j] * ab - level[j]);
        reach[i] = r;
    }
}

} // namespace

void PeakEnvelope::add(const float* t, const float* b, std::size_t n) {
    if (n == 0)
        return;
    // A first hull of a few pairs, the highest at some gains among every
    // sixteenth pair: near enough the whole's to leave few pairs outside.
    constexpr std::array<double, 8> gains = {0, 0.125, 0.5, 1, 2, 8, 64, 4096};
    constexpr std::size_t stride = 16;
    std::vector<Point> guards;
    for (const double g : gains) {
        std::size_t best = 0;
        double top = -1;
        for (std::size_t i = 0; i < n; i += stride) {
            const double v = std::abs(t[i] + g * b[i]);
            if (v > top) {
                top = v;
                best = i;
            }
        }
        const double sign = t[best] + g * b[best] < 0 ? -1 : 1;
        guards.push_back({sign * b[best], sign * t[best]});
    }
    const std::vector<Point> chain = upper_chain(guards);
    std::vector<double> corners;
    for (std::size_t j = 0; j + 1 < chain.size(); ++j)
        corners.push_back((chain[j].t - chain[j + 1].t) / (chain[j + 1].b - chain[j].b));

    // |t + g b| <= |t| + g |b|: a pair whose magnitudes stay within the
    // first hull, and its negation, are never the highest. Tested in
    // floats, a little generously, in loops that vectorise; the few pairs
    // left are tested exactly.
    constexpr float margin = 1 - 1e-5f;
    constexpr std::size_t most = most_corners;
    std::array<float, most> slope{};
    std::array<float, most> level{};
    level.fill(HUGE_VALF);
    slope[0] = 0;
    level[0] = static_cast<float>(chain.front().t * margin);
    for (std::size_t j = 0; j < corners.size() && j + 1 < most; ++j) {
        slope[j + 1] = static_cast<float>(corners[j]);
        level[j + 1] = static_cast<float>((chain[j].t + corners[j] * chain[j].b) * margin);
    }
    const auto widest = static_cast<float>(chain.back().b * margin);
    // How far each pair's magnitudes reach past the first hull; above 0
    // for those outside it.
    candidates.resize(n);
    reaches(t, b, n, slope, level, widest, candidates.data());
    // What was taken in before stays in the running.
    std::vector<Point> points = hull;
    points.insert(points.end(), chain.begin(), chain.end());
    for (std::size_t i = 0; i < n; ++i) {
        if (!(candidates[i] > 0))
            continue;
        const Point p{b[i], t[i]};
        const Point q{-p.b, -p.t};
        if (outside(p, chain, corners))
            points.push_back(p);
        if (outside(q, chain, corners))
            points.push_back(q);
    }
    hull = upper_chain(std::move(points));
}

void PeakEnvelope::add(const PeakEnvelope& other) {
    std::vector<Point> points = hull;
    points.insert(points.end(), other.hull.begin(), other.hull.end());
    hull = upper_chain(std::move(points));
}

double PeakEnvelope::peak(double g) const {
    double top = 0;
    for (const Point& p : hull)
        top = std::max(top, p.t + g * p.b);
    return top;
}

} // namespace gorblet::run
