#pragma once

// The units every part of the program counts in, and the limits that follow
// from them, each with where it comes from. Positions and lengths count
// frames; a frame is one (left, right) pair.

#include <cstdint>

/// The rate of the program's own audio (CD audio, and every file the
/// interactive session writes): 44100 frames make one second.
inline constexpr int frames_per_second = 44100;

/// One chunk: 1764 frames, 40 ms at 44100 Hz. Pause removal cuts the input
/// into chunks and scramble assembly measures its pieces in them; 25 make a
/// second, so whole-second skips keep pieces on the chunk grid.
inline constexpr int chunk_frames = 1764;

/// The longest audio a canonical WAV file can describe: its data size is a
/// signed 32-bit count of bytes, four to a frame of 16-bit stereo.
inline constexpr std::int64_t max_wav_frames = 536870911;

/// The longest input a run through samples takes, at 44100 Hz. A sample
/// indexes its frames with an int, and pause removal fills its last chunk up
/// from the start, so its result may be one chunk longer than the input: the
/// input is held to whole chunks within an int.
inline constexpr std::int64_t max_sample_input_frames = 2147483647 / chunk_frames * chunk_frames;

/// The longest input the streaming engine takes: about 108 hours at
/// 44100 Hz. The map of the pause-free material then still fits in a few
/// tens of megabytes, and every chunk index in 32 bits.
inline constexpr std::int64_t max_stream_input_frames = std::int64_t{1} << 34;

/// The frame counts of a run at one sample rate. Chunks stay 40 ms and skips
/// whole seconds at every rate: at 44100 Hz a chunk is 1764 frames, at
/// 16000 Hz 640. Rates that are not a multiple of 25 get the nearest whole
/// number of frames for 40 ms.
struct Timing {
    int secondFrames = frames_per_second;
    int chunkFrames = chunk_frames;

    static constexpr Timing at(int rateHz) { return {rateHz, (rateHz + 12) / 25}; }
};
