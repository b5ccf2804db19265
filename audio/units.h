#pragma once

// The units every part of the program counts in, and the limits that follow
// from them, each with where it comes from. Positions and lengths count
// frames; a frame is one (left, right) pair.

#include <cstdint>

namespace gorblet::audio {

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

/// The inputs the readers take, whatever their format: up to 64 channels
/// (of which the first two are kept), at 1000 to 768000 Hz. Below 1000 Hz no
/// recording of speech exists, and a tiny file would grow by more than 44
/// times on resampling: a few bytes claiming 1 Hz must not make the program
/// allocate gigabytes.
inline constexpr int max_input_channels = 64;
inline constexpr int min_input_rate_hz = 1000;
inline constexpr int max_input_rate_hz = 768000;

/// The frames a streaming pass (reading an input, writing the output) moves
/// at a time: large enough that the calls cost nothing, small enough for the
/// caches.
inline constexpr int stream_block_frames = 65536;

/// The frames a decoder or the resampler converts at a time, so that its
/// buffers stay in the caches. The resampler is fed in steps of exactly this
/// size, however its caller hands the audio over, so that its output depends
/// on nothing but the audio.
inline constexpr int decode_block_frames = 16384;

/// The frame counts of a run at one sample rate. Chunks stay 40 ms and skips
/// whole seconds at every rate: at 44100 Hz a chunk is 1764 frames, at
/// 16000 Hz 640. Rates that are not a multiple of 25 get the nearest whole
/// number of frames for 40 ms.
struct Timing {
    int second_frames = frames_per_second;
    int chunk_frames = gorblet::audio::chunk_frames;

    static constexpr Timing at(int rate_hz) { return {rate_hz, (rate_hz + 12) / 25}; }
};

} // namespace gorblet::audio
