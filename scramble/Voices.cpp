#include "scramble/Voices.h"

#include "scramble/PortableRandom.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

namespace gorblet::scramble {

namespace {

// Salts that keep the draws of pitch and formants, and of the order and
// the jitter, apart although they come from one seed.
constexpr std::uint32_t pitch_order_salt = 0x5D1F3A27u;
constexpr std::uint32_t formant_order_salt = 0x2C9B61E3u;
constexpr std::uint32_t pitch_jitter_salt = 0x71A4D0B5u;
constexpr std::uint32_t formant_jitter_salt = 0x3E8F2A19u;
constexpr std::uint32_t bank_pick_salt = 0x4B27C9D1u;
// The bank's formants take an order of their own, the same for every bank,
// so that in a bank high voices are not also the long vocal tracts.
constexpr std::uint32_t bank_formant_seed = 0x6A09E667u;

/// MurmurHash3's finaliser, which spreads every bit of its input over all
/// of its output: talker seeds are a fixed step apart.
std::uint32_t spread(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t hash_of(std::uint32_t seed, int k, std::uint32_t salt) {
    return spread(spread(seed ^ salt) + static_cast<std::uint32_t>(k) * 2654435769u);
}

/// The parts 0 to parts - 1 in an order drawn from `h` (Fisher-Yates).
std::vector<int> order_of(std::uint32_t h, int parts) {
    std::vector<int> order(static_cast<std::size_t>(parts));
    std::iota(order.begin(), order.end(), 0);
    PortableRandom random(h);
    for (std::size_t i = order.size(); i > 1; --i) {
        const auto j = static_cast<std::size_t>(random.next()) % i;
        std::swap(order[i - 1], order[j]);
    }
    return order;
}

/// The amount in part `part` of `parts` equal parts of -most..+most, moved
/// from the part's centre by `unit` (-1..1) of a quarter part, in whole
/// hundredths and never more than a quarter part from the centre.
double in_part(double most, int part, int parts, double unit) {
    constexpr double step = 0.01;
    // The tolerance takes a decimal such as 0.29, stored a hair below, at
    // its word.
    if (most < step * (1 - 1e-6))
        return 0;
    const double width = 2 * most / parts;
    const double centre = -most + (part + 0.5) * width;
    // Rounding to the step moves it by at most half a step more.
    const double room = std::max(0.0, width / 4 - step / 2);
    // Divided rather than multiplied, so that the amount is the decimal
    // written with two places.
    const double steps = std::round((centre + unit * room) * 100);
    return steps == 0 ? 0.0 : steps / 100;
}

/// A hash as a number within -1..1.
double unit_of(std::uint32_t h) {
    return static_cast<double>(h) / 2147483648.0 - 1.0;
}

} // namespace

Voice talker_voice(std::uint32_t seed, int k, int talkers, const VoiceRange& range, int bank) {
    assert(talkers >= 1 && k >= 1 && k <= talkers);
    if (bank > 0)
        return talker_bank_voice(seed, k, talkers, bank, range);
    const auto at = static_cast<std::size_t>(k - 1);
    Voice v;
    if (range.semitones > 0)
        v.semitones =
            in_part(range.semitones, order_of(spread(seed ^ pitch_order_salt), talkers)[at],
                    talkers, unit_of(hash_of(seed, k, pitch_jitter_salt)));
    if (range.formant_percent > 0)
        v.formant_percent =
            in_part(range.formant_percent, order_of(spread(seed ^ formant_order_salt), talkers)[at],
                    talkers, unit_of(hash_of(seed, k, formant_jitter_salt)));
    return v;
}

std::vector<Voice> bank_voices(int count, const VoiceRange& range) {
    const std::vector<int> formant_order = order_of(bank_formant_seed, count);
    std::vector<Voice> bank;
    for (int i = 0; i < count; ++i) {
        Voice v;
        v.semitones = in_part(range.semitones, i, count, 0);
        v.formant_percent =
            in_part(range.formant_percent, formant_order[static_cast<std::size_t>(i)], count, 0);
        v.bank = i;
        bank.push_back(v);
    }
    return bank;
}

Voice talker_bank_voice(std::uint32_t seed, int k, int talkers, int count,
                        const VoiceRange& range) {
    assert(talkers >= 1 && k >= 1 && k <= talkers && count >= 1);
    int voice = 0;
    if (talkers > count) {
        // Each voice once before any is taken again.
        voice = order_of(spread(seed ^ pitch_order_salt),
                         count)[static_cast<std::size_t>((k - 1) % count)];
    } else {
        // The talker's part of the range holds one voice or more: the
        // centre (2i + 1) / 2count of voice i within [part, part + 1) /
        // talkers.
        const auto part = static_cast<std::int64_t>(
            order_of(spread(seed ^ pitch_order_salt), talkers)[static_cast<std::size_t>(k - 1)]);
        const std::int64_t n = count, t = talkers;
        std::int64_t first = 0;
        while ((2 * first + 1) * t < 2 * part * n)
            ++first;
        std::int64_t last = first;
        while ((2 * (last + 1) + 1) * t < 2 * (part + 1) * n)
            ++last;
        voice = static_cast<int>(
            first + static_cast<std::int64_t>(hash_of(seed, k, bank_pick_salt) %
                                              static_cast<std::uint32_t>(last - first + 1)));
    }
    return bank_voices(count, range)[static_cast<std::size_t>(voice)];
}

} // namespace gorblet::scramble
