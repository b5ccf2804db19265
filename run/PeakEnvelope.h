#pragma once

/// The peak of a mixture at any gain of one of its parts, from one pass
/// over the parts: the highest |t + g b| over pairs of values (t, b), for
/// every g >= 0, without keeping the values. A mixture's gain is found in
/// the same pass that measures its parts, and whether it would clip is
/// known before it is written.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gorblet::run {

class PeakEnvelope {
public:
    /// Takes in the pairs (t[i], b[i]) for i below n.
    void add(const float* t, const float* b, std::size_t n);
    /// Takes in the pairs another envelope took in.
    void add(const PeakEnvelope& other);
    /// The highest |t + g b| of all the pairs taken in; 0 for none.
    double peak(double g) const;

    struct Point {
        double b = 0;
        double t = 0;
    };

private:
    // Of the pairs and their negations, those whose line t + g b is the
    // highest for some g >= 0, by rising b: the upper hull from the highest
    // t to the highest b.
    std::vector<Point> hull;
    // How far the pairs of a block may lie outside its first hull.
    std::vector<float> candidates;
};

} // namespace gorblet::run
