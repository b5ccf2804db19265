#include "run/VoiceBank.h"

#include "io/Files.h"
#include "scramble/PitchShift.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace gorblet::run {

using namespace gorblet::io;

namespace {

/// The frames read from an input and shifted at a time.
constexpr std::size_t bank_block_frames = 65536;

/// float on the 16-bit scale rounded to it, as the 16-bit reading of a
/// float source gives it.
void to_16_bits(const float* in, std::size_t values, std::int16_t* out) {
    for (std::size_t i = 0; i < values; ++i)
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(in[i], -32768.0f, 32767.0f)));
}

/// A voice in memory, with each frame's mean of its two channels, which a
/// mono mix reads in place.
class HeldVoice : public FrameSource {
public:
    explicit HeldVoice(std::vector<float> v) : values(std::move(v)) {
        means.resize(values.size() / 2);
        for (std::size_t i = 0; i < means.size(); ++i)
            means[i] = 0.5f * (values[2 * i] + values[2 * i + 1]);
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        to_16_bits(held_float(first), 2 * count, out);
    }
    bool holds_float() const override { return true; }
    void read_float(std::int64_t first, std::size_t count, float* out) override {
        std::copy_n(held_float(first), 2 * count, out);
    }
    const float* held_float(std::int64_t first) const override { return values.data() + 2 * first; }
    const float* held_mean(std::int64_t first) const override { return means.data() + first; }

private:
    std::vector<float> values;
    std::vector<float> means;
};

class FiledVoice : public FrameSource {
public:
    FiledVoice(std::unique_ptr<ScratchFile> f, std::int64_t n) : file(std::move(f)), count(n) {}
    std::int64_t frames() const override { return count; }
    void read(std::int64_t first, std::size_t n, std::int16_t* out) override {
        std::vector<float> values(2 * n);
        read_float(first, n, values.data());
        to_16_bits(values.data(), values.size(), out);
    }
    bool holds_float() const override { return true; }
    void read_float(std::int64_t first, std::size_t n, float* out) override {
        file->read_at(static_cast<std::uint64_t>(first) * 2 * sizeof(float), out,
                      n * 2 * sizeof(float));
    }

private:
    std::unique_ptr<ScratchFile> file;
    std::int64_t count;
};

/// `input` shifted into `voice`, its frames handed to `keep` a block at a
/// time, exactly as many as went in.
template <typename Keep>
void shift_input(FrameSource& input, const Voice& voice, int rate_hz, Keep keep) {
    PitchShift shift(rate_hz, 2, voice.semitones, voice.formant_percent);
    std::vector<float> in(2 * bank_block_frames), out(2 * bank_block_frames);
    const std::int64_t frames = input.frames();
    for (std::int64_t at = 0; at < frames;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(frames - at, bank_block_frames));
        input.read_float(at, n, in.data());
        const std::size_t got = shift.process(in.data(), n, out.data());
        keep(out.data(), got);
        at += static_cast<std::int64_t>(n);
    }
    std::vector<float> rest;
    shift.flush(rest);
    keep(rest.data(), rest.size() / 2);
}

} // namespace

std::vector<std::vector<std::unique_ptr<FrameSource>>>
make_voice_bank(const std::vector<FrameSource*>& inputs, const BankOptions& options) {
    std::vector<std::vector<std::unique_ptr<FrameSource>>> bank(inputs.size());
    if (options.voices <= 0)
        return bank;
    const std::vector<Voice> voices = bank_voices(options.voices, options.range);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        bank[i].resize(voices.size());
        bytes +=
            static_cast<std::uint64_t>(inputs[i]->frames()) * 2 * sizeof(float) * voices.size();
    }
    const bool in_memory = bytes <= options.memory_bytes;
    // A job is one input in one voice; the jobs are handed out in order, and
    // each writes only its own voice, so the threads change nothing in it.
    const std::size_t jobs = inputs.size() * voices.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>(
        jobs, options.threads > 0 ? static_cast<std::size_t>(options.threads) : cores);
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t job; (job = next++) < jobs;) {
            const std::size_t i = job / voices.size(), v = job % voices.size();
            try {
                FrameSource& input = *inputs[i];
                if (in_memory) {
                    std::vector<float> values;
                    values.reserve(2 * static_cast<std::size_t>(input.frames()));
                    shift_input(input, voices[v], options.rate_hz,
                                [&](const float* f, std::size_t n) {
                                    values.insert(values.end(), f, f + 2 * n);
                                });
                    bank[i][v] = std::make_unique<HeldVoice>(std::move(values));
                } else {
                    auto file = std::make_unique<ScratchFile>(options.scratch_folder);
                    shift_input(input, voices[v], options.rate_hz,
                                [&](const float* f, std::size_t n) {
                                    file->append(f, n * 2 * sizeof(float));
                                });
                    bank[i][v] = std::make_unique<FiledVoice>(std::move(file), input.frames());
                }
            } catch (...) {
                const std::lock_guard guard(lock);
                if (!failure)
                    failure = std::current_exception();
                next = jobs;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return bank;
}

} // namespace gorblet::run
