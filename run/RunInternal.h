#pragma once

// What the two engines of a run share; not part of the run's interface.

#include "run/Output.h"
#include "run/Run.h"
#include "scramble/Pauses.h"
#include "scramble/Render.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gorblet::io {
class AtomicFile;
class FileSet;
} // namespace gorblet::io

namespace gorblet::run {

using namespace gorblet::scramble;

using gorblet::io::AtomicFile;
using gorblet::io::FileSet;

class MaterialCache;

/// The target in frames at `rate_hz` for `seconds` (rounded up to a whole
/// frame), 0 for none; `input_frames` when no length was asked for.
std::int64_t target_frames(const std::optional<double>& seconds, int rate_hz,
                           std::int64_t input_frames);

/// Refuses, before any work, an output that is the input itself (whatever
/// path or link leads to it, standard output included), a write-protected
/// file, a folder or a special file other than a device or FIFO, one in a
/// folder that is missing or closed to this user, and an edit list that
/// would land on any of these or on the output (by identity or by its
/// normalised path).
void check_targets(const Request& request);

/// Throws std::invalid_argument for a request the sample engine cannot
/// make: other than one input, or an output other than a WAV file.
void check_sample_request(const Request& request);

/// Where the run's scratch files go: the one its options name, else beside
/// the output, where the room for it is; standard output has no folder,
/// and the working one stands in.
std::string scratch_folder_of(const Request& request);

/// The message for material without a frame of sound.
RunError no_material(const std::string& input, std::int64_t input_frames);

/// The longest stretch of the input heard in one go.
std::int64_t longest(const std::vector<Stretch>& stretches);

/// The longest stretch of the input heard in one go when every piece of
/// `plan` but the last reads on for a crossfade of `fade_frames` (at most
/// the next piece's length) past its end, as TalkerStream plays it.
std::int64_t longest_heard(const Plan& plan, const PauseFree& material, std::int64_t fade_frames);

/// A line of the edit list: where a stretch of which input lies in the
/// output of which talker, at what gain.
struct EditRow {
    int talker = 1;
    Stretch stretch;
    std::size_t input = 0;
    double gain_db = 0;
    /// The frames at the row's start over which it rises, and at its end
    /// over which it falls; each the part of a quarter sine of `in_length`
    /// (`out_length`) frames, `in_offset` of them before the row's start
    /// (`out_offset` after its end). All 0 for a row at its gain throughout.
    std::int64_t fade_in = 0;
    std::int64_t fade_out = 0;
    std::int64_t in_length = 0;
    std::int64_t in_offset = 0;
    std::int64_t out_length = 0;
    std::int64_t out_offset = 0;
    /// 0 for a piece's own frames (these rows tile the talker's output), 1
    /// for a tail read on past its piece, 2 for a loop's start heard again
    /// over its end: rows starting together are listed in this order.
    int layer = 0;
};

/// What shapes a talker's gains over the output: the crossfade at every
/// join (and the fades at the very start and end when there is no loop),
/// the output's length and a loop's crossfade, in output frames.
struct FadeShape {
    std::int64_t fade_frames = 0;
    std::int64_t length = 0;
    std::int64_t loop_fade = 0;
};

/// Adds every row of talker `talker` (reading input `input` at `gain_db`)
/// that plays `plan` over `material`: the pieces' rows, which tile the
/// output as for hard joins, each piece's tail where it sounds over the
/// start of the next, and with a loop its seam, the stream's start again
/// over the output's end; each with its rise and fall, so that the output
/// is the sum of its rows.
void add_talker_rows(std::vector<EditRow>& rows, int talker, std::size_t input, double gain_db,
                     const Plan& plan, const PauseFree& material, const FadeShape& shape);

/// The edit list of `request.streaming`, written as its rows are made, so
/// that it is never held whole. A stretch's input frames are at
/// `output_rate_hz`; each input's own rate is in `input_rates_hz`, and the
/// silence threshold it was scanned with in `thresholds`, recorded after the
/// request's comments as "# input N threshold T". Nothing of it is left
/// without commit().
class EditListWriter {
public:
    EditListWriter(const Request& request, int output_rate_hz,
                   std::vector<std::uint32_t> input_rates_hz, const std::vector<int>& thresholds);
    ~EditListWriter();
    EditListWriter(const EditListWriter&) = delete;
    EditListWriter& operator=(const EditListWriter&) = delete;

    void add(const std::vector<EditRow>& rows);
    /// Writes what is left, flushed in full, and hands the file to `set`.
    void commit_with(FileSet& set);

private:
    void flush();

    int output_rate;
    std::vector<std::uint32_t> input_rates;
    std::vector<std::string> sources; // as CSV fields
    std::string text;                 // rows not yet written
    std::unique_ptr<AtomicFile> file;
};

/// Puts the output, the audio files beside it (`sides`), the edit list and
/// the report (when there are any) in place as one FileSet, under the lock
/// of the output's folder: all of them are flushed in full before any
/// replaces a file, a failure until then replaces none, and two runs onto
/// the same names leave the files of one.
void commit_outputs(const Request& request, AudioSink& output, EditListWriter* edit_list,
                    AtomicFile* report = nullptr, const std::vector<AudioSink*>& sides = {});

/// Where the stems of `request` go, talker by talker: talker_NN in its
/// folder (three digits beyond 99 talkers), with the extension of the
/// output's container.
std::vector<std::string> stem_paths(const Request& request);

/// The folder of the stems, made (with any folder above it) when it is
/// missing, and taken away again unless keep() is called: a run that fails
/// leaves nothing behind.
class StemFolder {
public:
    explicit StemFolder(const std::string& path);
    ~StemFolder();
    StemFolder(const StemFolder&) = delete;
    StemFolder& operator=(const StemFolder&) = delete;
    void keep() { made.clear(); }

private:
    std::vector<std::string> made; // innermost first
};

struct Scramble;
class Material;
struct Measured;

/// The edit list, a talker's rows at a time, each talker's at `gain` more
/// than its own: each talker's stretches are made again for it and let go
/// before the next. It is put in place only after the output.
std::unique_ptr<EditListWriter> write_edit_list(const Request& request, const Scramble& scramble,
                                                const Material& material, double gain);

/// What the reading of `material` found, and the output's length, as an
/// Observer hears of it before the output is made.
Result scanned_of(const Request& request, const Material& material, std::int64_t output_frames);

/// What the run made, for the result; `after` is the output's measure and
/// `gain` the one the talkers' mix got.
Result result_of(const Request& request, const Material& material, const Scramble& scramble,
                 const Measured& after, double gain);

/// The report of the run into its file, to be put in place after the
/// output; none when it goes to standard output, which the caller writes.
std::unique_ptr<AtomicFile> write_report(const Request& request, const Result& result);

/// Whether the build can measure loudness, and write FLAC.
bool loudness_supported();

/// The two engines behind run(): the interactive session's four samples,
/// and the streaming engine for requests with `streaming` (its inputs from
/// `cache` when there is one).
Result run_samples(const Request& request, Observer& observer);
Result run_streaming(const Request& request, Observer& observer, MaterialCache* cache = nullptr);

} // namespace gorblet::run
