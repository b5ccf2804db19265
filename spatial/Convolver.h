#pragma once

/// Convolution of a stream with fixed filters by uniformly partitioned FFT
/// (overlap-save, FFTW3 in single precision): each output is the plain
/// causal convolution of the stream from its first value on with its filter,
/// nothing delayed and nothing trimmed. The work of a call depends only on
/// the values and the lengths of the calls before it, never on a thread, so
/// the same stream cut the same way gives the same bytes everywhere.

#include <cstddef>
#include <memory>
#include <vector>

namespace gorblet::spatial {

/// Filters held as the spectra of their partitions, shared by every stream
/// they are applied to. Partitions are a power of two long, at least 64
/// values, at most 8192, and as long as the longest filter fits within.
/// A filter of one short partition (an HRIR) is transformed at a size well
/// beyond it, so that each transform gives many values of the stream.
class Filters {
public:
    /// Every filter of `filters` (any length, none empty for a filter of
    /// silence) partitioned alike.
    explicit Filters(const std::vector<std::vector<float>>& filters);
    ~Filters();
    Filters(const Filters&) = delete;
    Filters& operator=(const Filters&) = delete;

    std::size_t count() const { return filters; }
    std::size_t partition_frames() const { return partition; }
    /// The longest filter's length.
    std::size_t length() const { return longest; }

private:
    friend class Convolver;
    std::size_t filters = 0;
    std::size_t partition = 64;
    std::size_t parts = 1;
    // The transforms' size, and the stream's values each one gives: the
    // window holds the `partition` values before them.
    std::size_t size = 128;
    std::size_t hop = 64;
    std::size_t longest = 0;
    // parts x filters spectra of size / 2 + 1 complex values, as pairs of
    // floats, the partition's values scaled by 1 / size so that the
    // inverse transform needs no scaling of its own.
    float* spectra = nullptr;
};

/// One stream convolved with every filter of a Filters at once: one
/// forward transform per partition of the stream, one inverse per filter.
class Convolver {
public:
    explicit Convolver(std::shared_ptr<const Filters> filters);
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    /// The next `count` values of the stream, in[0], in[in_stride], ...,
    /// convolved: filter f's output for value i written to
    /// out[i x out_stride + f]. `in` and `out` may be the same values
    /// (one filter, the same stride): each stretch is read before it is
    /// written.
    void process(const float* in, std::size_t in_stride, std::size_t count, float* out,
                 std::size_t out_stride);

    /// Back to a stream that starts anew.
    void reset();

private:
    void transform_window();

    std::shared_ptr<const Filters> shared;
    const Filters& f;
    std::size_t fill = 0;   // values of the current hop so far
    std::size_t newest = 0; // the history's slot of the current window
    // The partition before the current hop and the hop itself, and the
    // spectra of the last `parts` windows, newest at `newest`.
    float* window = nullptr;
    float* history = nullptr;
    float* sum = nullptr;
    float* result = nullptr;
};

} // namespace gorblet::spatial
