#pragma once

// One talker's stream shifted in pitch, so that several talkers made from
// one recording sound like several speakers.

#include <cstddef>
#include <memory>
#include <vector>

namespace gorblet::scramble {

/// Whether the build can shift pitch (it has Rubber Band).
bool pitch_shift_available();

/// A stream of interleaved float frames (any scale) shifted by a fixed
/// number of semitones through Rubber Band's finer (R3) engine, its
/// formants kept where they were or moved by `formant_percent` of their
/// frequencies (Rubber Band's formant scale), and its timing unchanged, a block at a time in
/// constant memory. Output frame i is input frame i shifted: the library's own delay is taken off,
/// so a piece stays at the frame where it was rendered. The output trails the input, as the library
/// works in windows of a few thousand frames (at 44100 Hz about 2000 to 8500, more for larger
/// shifts), and comes in uneven steps; flush() gives the rest, so that as
/// many frames come out as went in. The output depends on the input alone,
/// not on how it was split into blocks, and is the same on every run (one
/// thread, no randomness). At 0 semitones and 0 % the library is not used
/// and the output is the input, exactly and at once. Constructing one that
/// shifts without pitch_shift_available() throws std::logic_error.
class PitchShift {
public:
    /// `rate_hz` 8000 to 192000, `channels` 1 or more, `semitones` within
    /// -12..12, `formant_percent` within -50..50.
    PitchShift(int rate_hz, int channels, double semitones, double formant_percent = 0);
    ~PitchShift();
    PitchShift(const PitchShift&) = delete;
    PitchShift& operator=(const PitchShift&) = delete;

    /// Takes `frames` frames from `in` and writes to `out` the shifted
    /// frames that are ready, at most `frames` of them; returns how many.
    std::size_t process(const float* in, std::size_t frames, float* out);

    /// Ends the stream: appends to `out` every frame not yet given out.
    /// Nothing may go in after it.
    void flush(std::vector<float>& out);

private:
    class Engine;
    std::size_t take(float* out, std::size_t wanted);

    std::size_t channel_count;
    std::unique_ptr<Engine> engine; // none at 0 semitones
    std::vector<float> ready;       // shifted frames not yet given out, interleaved
    std::size_t ready_start = 0;    // the values of `ready` before this are given out
    std::size_t frames_in = 0;
    std::size_t frames_out = 0;
};

} // namespace gorblet::scramble
