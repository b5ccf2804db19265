#pragma once

/// The bus of a run's chain (run/Stage.h) made a block at a time: the
/// talkers' sum in the output's channels, through the stage on the bus
/// (add_stage()), taken in order on the calling thread to measure it or to
/// write it to its sinks (the output, and each talker's stem beside it).
/// How the sum is made is this class's own choice, never the caller's: the
/// tracks of Tracks (talkers shifted, on channels of their own, or with
/// stems), else the mix of Mix on threads, else, for a talker alone at unit
/// gain in 16-bit stereo, a straight copy of its input; a short output is
/// kept between its passes and a shifted mix kept on disk. Every way gives
/// the same blocks to the stage and the sinks.

#include "memory/BigBuffer.h"
#include "run/Loudness.h"
#include "run/Mix.h"
#include "run/Output.h"
#include "run/Stage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gorblet::io {
class ScratchFile;
} // namespace gorblet::io

namespace gorblet::run {

class Room;
class RoomResponse;

using namespace gorblet::memory;

using gorblet::io::ScratchFile;

class Blocks {
public:
    /// The output of `scramble` over `material` in the format and with the
    /// fades and levels of `request`; the progress and pieces of the phase
    /// Phase::assemble go to `observer`.
    Blocks(const Request& request, const Material& material, const Scramble& scramble,
           Observer& observer);
    ~Blocks();

    /// Whether the mix is measured before it is written, to find its gain.
    bool levels() const { return analyse; }
    /// A pass that only measures the mix, and its loudness when asked for.
    Measured measure(bool loudness);
    /// The output at `gain` into `sink`, measured when `measure` is set
    /// (with its loudness where the build can); every piece told to the
    /// observer once the frames that end it are written.
    /// With `stems`, talker k's track goes to stems[k] block by block.
    Measured write(AudioSink& sink, double gain, bool measure,
                   const std::vector<std::unique_ptr<AudioSink>>& stems = {});
    /// Puts `stage` after the mix of every block from now on, in every one
    /// of the `passes` passes the phase's progress counts.
    void add_stage(BlockStage& stage, int passes);
    /// The room of the bus heard anew from the output's start; none without.
    /// With a room, the stage takes its blocks in order, on this thread.
    std::unique_ptr<Room> room_of() const;

private:
    /// Block `b` of the output in its channels at `gain`, into slot `s`,
    /// on worker `w`'s mix.
    void render(std::int64_t b, std::size_t s, int w, double gain, bool measure);
    /// Where block `b`, in slot `s`, is rendered.
    float* values_of(std::int64_t b, std::size_t s);
    /// The output kept by measure() into `sink`, as write() would make it.
    void write_kept(AudioSink& sink, double gain, bool measure, Measured& after,
                    LoudnessMeter* meter);
    void progress(std::size_t frames);
    /// Tells the observer of every piece that ends within the first
    /// `frames` frames of the output (all of them for the whole).
    void pieces_up_to(std::int64_t frames);
    /// A pass when each talker is rendered on its own (Tracks): their sum
    /// at `gain`, through the stage, measured (its loudness with
    /// `loudness`) and, with a `sink`, written there, with `stems` beside.
    Measured pass_tracks(AudioSink* sink, double gain, bool loudness,
                         const std::vector<std::unique_ptr<AudioSink>>& stems = {});

    const Scramble& scramble;
    Observer& observer;
    const OutputFormat format;
    const int rate;
    const std::int64_t length;
    // A talker alone at unit gain in 16-bit stereo is copied straight from
    // its 16-bit input; everything else is mixed in floating point, on
    // threads.
    bool direct = false;
    bool analyse = false;
    // Shifted voices, stems or a channel per talker: every talker is
    // rendered on its own and in order.
    bool tracked = false;
    bool only_tracks = false; // shifted or a channel each: never the mix of Mix
    // Shifted talkers, the ears' and the room's convolutions cost most of a
    // run: their mix at unit gain, kept on disk from the measure to the
    // write rather than made again.
    bool keep_shifted = false;
    std::string scratch_folder;
    std::unique_ptr<ScratchFile> shifted_mix;
    bool shifted_mix_done = false;

    const Material& material;
    const StreamingOptions& options;
    // A short output, kept whole between its two passes.
    bool keep = false;
    std::vector<float, DefaultInitAllocator<float>> kept;
    int threads = 1;
    std::vector<Mix> mixes;
    // What a block's work leaves for the writer.
    struct Slot {
        std::vector<float> values;
        std::vector<std::uint8_t> encoded;
        std::size_t frames = 0;
        Measure measure;
    };
    std::vector<Slot> slots;
    std::int64_t worked = 0;
    std::int64_t work = 0;
    // Per talker the next piece to end and where it ends in the output.
    std::vector<std::size_t> next_piece;
    std::vector<std::int64_t> piece_end;
    std::size_t pieces_done = 0;
    BlockStage* stage = nullptr;
    std::unique_ptr<RoomResponse> room;
    std::int64_t fade_frames = 0;
};

} // namespace gorblet::run
