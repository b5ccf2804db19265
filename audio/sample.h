#pragma once

#include "memory/BigBuffer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gorblet::audio {

using namespace gorblet::memory;

/// A growable run of stereo frames: frame i is (left[i], right[i]), each a
/// 16-bit PCM value held in 32 bits and never clamped or scaled here.
/// Positions and lengths count frames (44100 to the second). Copies are deep.
///
/// `descriptor` reads "[ASCII 44100Hz, Channels: 2, Samples: N, Flags: 1]"
/// and is rewritten by every operation that fills or grows the sample.
/// `sample`, `getLength`, `getLeft`, `getRight`, `snip` and `append` are the
/// console program's own long-standing names, kept as they have always been.
class sample {
public:
    using Channel = std::vector<std::int32_t, DefaultInitAllocator<std::int32_t>>;

    /// No frames.
    sample();

    int getLength() const { return static_cast<int>(left.size()); }
    /// `i` must lie in 0 to getLength()-1; not checked.
    int getLeft(int i) const { return left[static_cast<std::size_t>(i)]; }
    int getRight(int i) const { return right[static_cast<std::size_t>(i)]; }
    const std::string& getDescriptor() const { return descriptor; }

    /// Adds `other`'s frames after the last frame of this sample. Takes its
    /// argument by value: pass a temporary or std::move to avoid the copy.
    void append(sample other);
    /// The same as append(other), without first copying `other` into a
    /// temporary: for the phases, which append the piece buffer again and
    /// again and keep it.
    void append_frames(const sample& other);

    /// Replaces `dest` with `count` frames of this sample starting at `pos`,
    /// wrapping around the end, and leaves `pos` just past the copied stretch.
    /// A stretch that ends exactly at the end takes the wrapping path and
    /// leaves `pos` at 0. For `pos` in 0..n and `count` up to n (n frames
    /// here) it wraps at most once; a `pos` outside 0..n is first taken
    /// modulo n, and a `count` above n goes round as often as needed, so
    /// nothing outside this sample is ever read. An empty source gives an
    /// empty `dest` and leaves `pos` alone. `count` must not be negative.
    void snip(sample& dest, int& pos, int count) const;

    /// Bulk access for the codecs and the silence test.
    std::span<const std::int32_t> left_values() const { return left; }
    std::span<const std::int32_t> right_values() const { return right; }

    /// Replaces all frames; both channels must have the same length, at most
    /// INT_MAX frames.
    void set_frames(Channel new_left, Channel new_right);
    /// Removes every frame but keeps the memory for reuse.
    void clear();
    /// Removes every frame and gives the memory back.
    void release();
    /// Makes room for `frames` frames, so that appends up to there never move
    /// the data.
    void reserve(std::size_t frames);

private:
    void describe();

    std::string descriptor;
    Channel left;
    Channel right;
};

} // namespace gorblet::audio
