#pragma once

// What the two engines of a run share; not part of the run's interface.

#include "run/Output.h"
#include "run/run.h"
#include "scramble/Pauses.h"
#include "scramble/Render.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AtomicFile;

namespace gorblet_run {

/// The target in frames at `rateHz` for `seconds` (rounded up to a whole
/// frame), 0 for none; `inputFrames` when no length was asked for.
std::int64_t target_frames(const std::optional<double>& seconds, int rateHz,
                           std::int64_t inputFrames);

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

/// The message for material without a frame of sound.
RunError no_material(const std::string& input, std::int64_t inputFrames);

/// The longest stretch of the input heard in one go.
std::int64_t longest(const std::vector<Stretch>& stretches);

/// A line of the edit list: where a stretch of which input lies in the
/// output of which talker, at what gain.
struct EditRow {
    int talker = 1;
    Stretch stretch;
    std::size_t input = 0;
    double gainDb = 0;
};

/// Adds the rows of talker `talker` (reading input `input` at `gainDb`)
/// whose stream is `stretches`, as an output of `length` frames holds them:
/// without a loop the stretches as they are; with a loop's fade of
/// `loopFade` frames, shifted back by the fade and cut at the output's end,
/// and the stream's first `loopFade` frames again at the end, where they
/// are crossfaded in.
void add_edit_rows(std::vector<EditRow>& rows, int talker, std::size_t input, double gainDb,
                   const std::vector<Stretch>& stretches, std::int64_t length,
                   std::int64_t loopFade);

/// The edit list of `request.streaming`, written as its rows are made, so
/// that it is never held whole. A stretch's input frames are at
/// `outputRateHz`; each input's own rate is in `inputRatesHz`. Nothing of it
/// is left without commit().
class EditListWriter {
public:
    EditListWriter(const Request& request, int outputRateHz,
                   std::vector<std::uint32_t> inputRatesHz);
    ~EditListWriter();
    EditListWriter(const EditListWriter&) = delete;
    EditListWriter& operator=(const EditListWriter&) = delete;

    void add(const std::vector<EditRow>& rows);
    void commit();

private:
    void flush();

    int outputRate;
    std::vector<std::uint32_t> inputRates;
    std::vector<std::string> sources; // as CSV fields
    std::string text;                 // rows not yet written
    std::unique_ptr<AtomicFile> file;
};

/// Puts the output and then the edit list (when there is one) in place,
/// under the lock of the output's folder: a failure of the output leaves
/// no edit list, and two runs onto the same names leave the files of one.
/// The stems follow them, talker by talker.
void commit_outputs(const Request& request, AudioSink& output, EditListWriter* editList,
                    const std::vector<std::unique_ptr<AudioSink>>& stems = {});

/// Where the stems of `request` go, talker by talker: talker_NN in its
/// folder (three digits beyond 99 talkers), .flac for a FLAC output.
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

/// Whether the build can measure loudness, and write FLAC.
bool loudness_supported();

/// The two engines behind run(): the interactive session's four samples,
/// and the streaming engine for requests with `streaming`.
Result run_samples(const Request& request, Observer& observer);
Result run_streaming(const Request& request, Observer& observer);

} // namespace gorblet_run
