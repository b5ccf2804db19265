#include "spatial/Convolver.h"

#include "audio/cloned.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace gorblet::spatial {

namespace {

constexpr std::size_t max_partition = 8192;

/// A filter of one partition up to this long is transformed at
/// short_filter_size: the transforms then cost about a third less per value
/// than at twice the partition.
constexpr std::size_t short_partition = 1024;
constexpr std::size_t short_filter_size = 4096;

// FFTW's planner is not safe on several threads at once, its plans are: a
// plan of each size is made once, under a lock, and kept for the process.
struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// The plans made, let go at the process's end so that a leak checker sees
// none of FFTW's memory left.
struct PlanCache {
    std::mutex lock;
    std::map<std::size_t, Plans> made;
    ~PlanCache() {
        for (auto& [size, p] : made) {
            fftwf_destroy_plan(p.forward);
            fftwf_destroy_plan(p.inverse);
        }
        fftwf_cleanup();
    }
};

Plans plans_for(std::size_t size) {
    static PlanCache cache;
    const std::lock_guard guard(cache.lock);
    std::map<std::size_t, Plans>& made = cache.made;
    auto found = made.find(size);
    if (found != made.end())
        return found->second;
    // Planned on arrays from fftwf_malloc, as every array they are executed
    // on is, so that the plan's alignment holds for all of them; FFTW_ESTIMATE
    // picks the same algorithm on every run, where measuring would not.
    auto* real = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    auto* spectrum =
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    if (!real || !spectrum) {
        fftwf_free(real);
        fftwf_free(spectrum);
        throw std::bad_alloc();
    }
    const auto n = static_cast<int>(size);
    Plans p;
    p.forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
    p.inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_free(real);
    fftwf_free(spectrum);
    if (!p.forward || !p.inverse)
        throw std::bad_alloc();
    made.emplace(size, p);
    return p;
}

float* floats(std::size_t count) {
    auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<std::size_t>(count, 1)));
    if (!p)
        throw std::bad_alloc();
    std::fill(p, p + count, 0.0f);
    return p;
}

// A spectrum's values, partition + 1 complex ones, padded so that every
// spectrum of an array starts where FFTW's vector code expects it.
std::size_t spectrum_floats(std::size_t partition) {
    return (2 * (partition + 1) + 15) / 16 * 16;
}

fftwf_complex* complex_at(float* p) {
    return reinterpret_cast<fftwf_complex*>(p);
}

/// sum += h x over `floats` values of interleaved complex spectra. Apart,
/// and with its arrays known not to overlap, so that the loop vectorises.
GORBLET_CLONED void multiply_add(float* __restrict sum, const float* __restrict h,
                                 const float* __restrict x, std::size_t floats) {
    for (std::size_t b = 0; b < floats; b += 2) {
        const float hr = h[b], hi = h[b + 1], xr = x[b], xi = x[b + 1];
        sum[b] += hr * xr - hi * xi;
        sum[b + 1] += hr * xi + hi * xr;
    }
}

} // namespace

Filters::Filters(const std::vector<std::vector<float>>& of) : filters(of.size()) {
    for (const std::vector<float>& h : of)
        longest = std::max(longest, h.size());
    while (partition < longest && partition < max_partition)
        partition *= 2;
    parts = std::max<std::size_t>(1, (longest + partition - 1) / partition);
    size = parts == 1 && partition <= short_partition ? short_filter_size : 2 * partition;
    hop = size - partition;
    const std::size_t stride = spectrum_floats(size / 2);
    spectra = floats(parts * filters * stride);
    const Plans plans = plans_for(size);
    float* real = nullptr;
    try {
        real = floats(size);
        const auto scale = static_cast<float>(1.0 / static_cast<double>(size));
        for (std::size_t k = 0; k < filters; ++k) {
            const std::vector<float>& h = of[k];
            for (std::size_t p = 0; p < parts; ++p) {
                std::fill(real, real + size, 0.0f);
                const std::size_t from = p * partition;
                const std::size_t to = std::min(h.size(), from + partition);
                for (std::size_t i = from; i < to; ++i)
                    real[i - from] = h[i] * scale;
                fftwf_execute_dft_r2c(plans.forward, real,
                                      complex_at(spectra + (p * filters + k) * stride));
            }
        }
    } catch (...) {
        fftwf_free(real);
        fftwf_free(spectra);
        throw;
    }
    fftwf_free(real);
}

Filters::~Filters() {
    fftwf_free(spectra);
}

Convolver::Convolver(std::shared_ptr<const Filters> filters)
    : shared(std::move(filters)), f(*shared) {
    const std::size_t stride = spectrum_floats(f.size / 2);
    try {
        window = floats(f.size);
        history = floats(f.parts * stride);
        sum = floats(stride);
        result = floats(f.size);
    } catch (...) {
        fftwf_free(window);
        fftwf_free(history);
        fftwf_free(sum);
        throw;
    }
}

Convolver::~Convolver() {
    fftwf_free(window);
    fftwf_free(history);
    fftwf_free(sum);
    fftwf_free(result);
}

void Convolver::reset() {
    std::fill(window, window + f.size, 0.0f);
    std::fill(history, history + f.parts * spectrum_floats(f.size / 2), 0.0f);
    fill = 0;
    newest = 0;
}

void Convolver::process(const float* in, std::size_t in_stride, std::size_t count, float* out,
                        std::size_t out_stride) {
    const std::size_t p = f.partition;
    const std::size_t stride = spectrum_floats(f.size / 2);
    const std::size_t bins = f.size / 2 + 1;
    const Plans plans = plans_for(f.size);
    while (count > 0) {
        const std::size_t m = std::min(f.hop - fill, count);
        for (std::size_t i = 0; i < m; ++i)
            window[p + fill + i] = in[i * in_stride];
        // The current window's spectrum, again for every stretch of its
        // partition: the values still to come count as silence, which the
        // causal convolution of those before them never reads.
        fftwf_execute_dft_r2c(plans.forward, window, complex_at(history + newest * stride));
        for (std::size_t k = 0; k < f.filters; ++k) {
            std::fill(sum, sum + 2 * bins, 0.0f);
            for (std::size_t part = 0; part < f.parts; ++part) {
                const std::size_t slot = (newest + f.parts - part) % f.parts;
                const float* x = history + slot * stride;
                multiply_add(sum, f.spectra + (part * f.filters + k) * stride, x, 2 * bins);
            }
            fftwf_execute_dft_c2r(plans.inverse, complex_at(sum), result);
            // The circular convolution from the partition on is the linear
            // one.
            for (std::size_t i = 0; i < m; ++i)
                out[i * out_stride + k] = result[p + fill + i];
        }
        in += m * in_stride;
        out += m * out_stride;
        count -= m;
        fill += m;
        if (fill == f.hop) {
            std::memmove(window, window + f.hop, sizeof(float) * p);
            std::fill(window + p, window + f.size, 0.0f);
            newest = (newest + 1) % f.parts;
            fill = 0;
        }
    }
}

} // namespace gorblet::spatial
