// The streaming engine: the input is read block by block to find its
// pauses (decoded once into a scratch file when it is not 16-bit stereo at
// the output rate), the plan is made, and the output is written block by
// block with every piece read from the input by position. Memory stays
// constant however long the input and the output are.

#include "run/RunInternal.h"

#include "scramble/Pauses.h"
#include "scramble/Plan.h"
#include "scramble/Render.h"
#include "wav/Files.h"
#include "wav/WavHeader.h"
#include "wav/WavInput.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace gorblet_run {
namespace {

class InputFrames : public FrameSource {
public:
    explicit InputFrames(const WavInput& in) : input(in) {}
    std::int64_t frames() const override { return input.frames(); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        input.read(first, count, out);
    }

private:
    const WavInput& input;
};

/// Where the bytes of the output go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const void* data, std::size_t n) = 0;
    virtual void commit() = 0;
};

class FileSink : public Sink {
public:
    FileSink(const std::string& path, const AtomicFile::Options& options) : file(path, options) {}
    void write(const void* data, std::size_t n) override { file.write(data, n); }
    void commit() override { file.commit(); }

private:
    AtomicFile file;
};

class StandardOutputSink : public Sink {
public:
    void write(const void* data, std::size_t n) override { write_standard_output(data, n); }
    void commit() override {}
};

/// The folder of `path`, for scratch files beside it.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

Result run_streaming(const Request& request, Observer& observer) {
    const int rate = frames_per_second;
    const Timing timing = Timing::at(rate);

    WavInput input(request.input, static_cast<std::uint32_t>(rate), request.maxInputFrames);
    for (const auto& warning : input.warnings())
        observer.warning(warning);

    observer.began(Phase::removePauses);
    PauseScan scan(timing.chunkFrames, request.silenceThreshold, false);
    const auto expected = static_cast<std::int64_t>(
        input.fileFrames() * static_cast<std::uint64_t>(rate) / std::max(1u, input.fileRateHz()));
    std::int64_t scanned = 0;
    const std::string scratch = !request.scratchFolder.empty() || request.output == "-"
                                    ? request.scratchFolder
                                    : folder_of(request.output);
    input.stream(
        [&](std::span<const std::int16_t> values) {
            scan.add(values);
            scanned += static_cast<std::int64_t>(values.size() / 2);
            observer.progress(Phase::removePauses, std::min(scanned, expected), expected);
        },
        scratch);
    const PauseFree material = scan.finish();
    observer.ended(Phase::removePauses);

    Result result;
    result.rateHz = rate;
    result.inputFrames = input.frames();
    result.keptFrames = material.frames();
    const std::int64_t target = target_frames(request.lengthSeconds, rate, result.inputFrames);
    if (material.frames() == 0 && target > 0)
        throw no_material(request.input, result.inputFrames);

    observer.began(Phase::assemble);
    const Plan plan =
        plan_scramble(material.frames(), request.intelligibility, target, request.draw, timing);
    InputFrames frames(input);
    const int fadeFrames = static_cast<int>(std::lround(request.fadeMs * rate / 1000.0));
    TalkerStream talker(plan, material, frames, fadeFrames, plan.frames, true);

    const OutputFormat format{static_cast<std::uint32_t>(rate), 2, SampleType::pcm16};
    const std::vector<std::uint8_t> header =
        wav_header(format, static_cast<std::uint64_t>(plan.frames));
    std::unique_ptr<Sink> sink;
    if (request.output == "-")
        sink = std::make_unique<StandardOutputSink>();
    else
        sink = std::make_unique<FileSink>(
            request.output,
            AtomicFile::Options{.sync = request.sync,
                                .expectedBytes =
                                    header.size() + static_cast<std::uint64_t>(plan.frames) *
                                                        format.bytesPerFrame()});
    sink->write(header.data(), header.size());

    constexpr std::int64_t block = 65536;
    std::vector<std::int16_t> out(2 * block);
    for (std::int64_t first = 0; first < plan.frames; first += block) {
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(block, plan.frames - first));
        talker.renderTo(first, count, out.data());
        // Little-endian on disk; the hosts this runs on are too.
        sink->write(out.data(), 4 * count);
        observer.progress(Phase::assemble, first + static_cast<std::int64_t>(count), plan.frames);
    }
    const std::vector<Stretch> stretches = stretches_of(plan, material);
    if (!request.editList.empty())
        write_edit_list(request, stretches, rate, input.fileRateHz());
    sink->commit();
    observer.ended(Phase::assemble);

    result.pieces = plan.pieces.size();
    result.longestStretchFrames = longest(stretches);
    result.outputFrames = plan.frames;
    return result;
}

} // namespace gorblet_run
