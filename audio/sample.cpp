/*
 * Keeps stereo audio as two channels of equal length beside a text that states their frame count.
 * Whatever changes that count ends in describe(), so text and channels agree. snip() reads a
 * stretch circularly into a caller's buffer and append_frames() adds such a buffer to a growing
 * result, so one buffer can serve a whole pass.
 */
#include "audio/sample.h"

#include <cassert>
#include <charconv>
#include <climits>

namespace gorblet::audio {

sample::sample() {
    describe();
}

void sample::describe() {
    static constexpr std::string_view head = "[ASCII 44100Hz, Channels: 2, Samples: ";
    static constexpr std::string_view tail = ", Flags: 1]";
    char digits[16];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), left.size()).ptr;
    // assign() into the existing buffer: the piece buffer is described after
    // every snip, and this keeps that free of allocations.
    descriptor.assign(head);
    descriptor.append(digits, end);
    descriptor.append(tail);
}

void sample::append(sample other) {
    append_frames(other);
}

void sample::append_frames(const sample& other) {
    assert(&other != this);
    // Subtracting from INT_MAX keeps the check itself from overflowing.
    assert(getLength() <= INT_MAX - other.getLength());
    left.insert(left.end(), other.left.begin(), other.left.end());
    right.insert(right.end(), other.right.begin(), other.right.end());
    describe();
}

void sample::snip(sample& dest, int& pos, int count) const {
    assert(count >= 0);
    assert(&dest != this);
    dest.left.clear();
    dest.right.clear();
    const int n = getLength();
    if (n == 0) {
        dest.describe();
        return;
    }
    // A pos equal to n passes unchanged, as the wrapping branch then copies nothing before frame
    // 0. With n = 10, -3 becomes 7 and 23 becomes 3.
    if (pos < 0 || pos > n)
        pos = ((pos % n) + n) % n;

    dest.left.reserve(static_cast<std::size_t>(count));
    dest.right.reserve(static_cast<std::size_t>(count));
    const auto copy = [&](int from, int frames) {
        const auto first = static_cast<std::ptrdiff_t>(from);
        const auto last = first + frames;
        dest.left.insert(dest.left.end(), left.begin() + first, left.begin() + last);
        dest.right.insert(dest.right.end(), right.begin() + first, right.begin() + last);
    };

    // The test is strict: a stretch ending exactly at the end goes through
    // the wrapping branch and leaves the position at 0, not n.
    if (count < n - pos) {
        copy(pos, count);
        pos += count;
    } else {
        copy(pos, n - pos);
        int remaining = count - (n - pos);
        // With n = 10, pos 7 and count 25, 3 frames come first, two full rounds of 10 follow, and
        // 2 more leave pos at 2.
        while (remaining > n) {
            copy(0, n);
            remaining -= n;
        }
        copy(0, remaining);
        pos = remaining;
    }
    dest.describe();
}

void sample::set_frames(Channel new_left, Channel new_right) {
    assert(new_left.size() == new_right.size());
    assert(new_left.size() <= static_cast<std::size_t>(INT_MAX));
    left = std::move(new_left);
    right = std::move(new_right);
    describe();
}

void sample::clear() {
    left.clear();
    right.clear();
    describe();
}

void sample::release() {
    // Swapping with an empty temporary frees the storage when the temporary dies; clear() would
    // keep the capacity.
    Channel().swap(left);
    Channel().swap(right);
    describe();
}

void sample::reserve(std::size_t frames) {
    left.reserve(frames);
    right.reserve(frames);
}

} // namespace gorblet::audio
