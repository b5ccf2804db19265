#pragma once

/// The voices of a babble's talkers: how far each is shifted in pitch and
/// how far its formants (the resonances of its vocal tract) are moved, so
/// that the talkers made from one recording sound like different people.
/// The amounts are drawn from the run's seed, the same on every platform,
/// and kept apart: the talkers sit at the centres of equal parts of each
/// range, in an order drawn by the seed, each moved from its centre by at
/// most a quarter of a part.

#include <cstdint>
#include <vector>

namespace gorblet::scramble {

/// The most a talker is moved: pitch within -semitones..+semitones (0 to
/// 12), formants within -formant_percent..+formant_percent of their
/// frequencies (0 to 50).
struct VoiceRange {
    double semitones = 0;
    double formant_percent = 0;
};

/// One voice. Its pitch in whole cents and its formants in hundredths of a
/// per cent, so that the amounts written with two decimals are the amounts
/// applied; a formant shift of +12.5 % scales every formant by 1.125.
/// `bank` is the index of the voice in a bank made beforehand, or -1 when
/// the talker is shifted on its own.
struct Voice {
    double semitones = 0;
    double formant_percent = 0;
    int bank = -1;
    bool shifted() const { return semitones != 0 || formant_percent != 0; }
};

/// The voice of talker `k` (from 1) of `talkers`, drawn from the run's
/// `seed` within `range`. Any two talkers of one seed lie at least half a
/// part apart in pitch and in formants (a part is the range's width over
/// the talkers), and pitch and formants are drawn independently. An amount
/// below its step (a cent, a hundredth of a per cent) gives 0. With a
/// `bank` of voices above 0, talker_bank_voice() instead.
Voice talker_voice(std::uint32_t seed, int k, int talkers, const VoiceRange& range, int bank = 0);

/// The `count` voices of a bank within `range`: the centres of `count`
/// equal parts of the pitch range, low to high, the formant shifts the
/// centres of as many parts in an order of their own.
std::vector<Voice> bank_voices(int count, const VoiceRange& range);

/// The voice of the bank of `count` voices (as bank_voices() gives them)
/// that talker `k` (from 1) of `talkers` takes, drawn from the run's
/// `seed`: talkers take distinct voices while there are as many voices as
/// talkers, spread over the range as talker_voice() spreads them.
Voice talker_bank_voice(std::uint32_t seed, int k, int talkers, int count, const VoiceRange& range);

} // namespace gorblet::scramble
