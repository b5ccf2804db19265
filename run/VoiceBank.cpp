#include "run/VoiceBank.h"

#include "io/Files.h"
#include "scramble/PitchShift.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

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

/// A voice in memory. Of a 16-bit input it is held in 16 bits, the shifted
/// values rounded once as a recording of the voice would be, so that the
/// talkers read it in place as they read a plain input; of a float input in
/// float, with each frame's mean of its two channels, which a mono mix reads
/// in place.
template <typename Value> class HeldVoice : public FrameSource {
public:
    explicit HeldVoice(std::vector<Value> v) : values(std::move(v)) {
        if constexpr (in_float) {
            means.resize(values.size() / 2);
            for (std::size_t i = 0; i < means.size(); ++i)
                means[i] = 0.5f * (values[2 * i] + values[2 * i + 1]);
        }
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        if constexpr (in_float)
            to_16_bits(values.data() + 2 * first, 2 * count, out);
        else
            std::copy_n(values.data() + 2 * first, 2 * count, out);
    }
    bool holds_float() const override { return in_float; }
    void read_float(std::int64_t first, std::size_t count, float* out) override {
        std::copy_n(values.data() + 2 * first, 2 * count, out);
    }
    const std::int16_t* held(std::int64_t first) const override {
        if constexpr (in_float)
            return nullptr;
        else
            return values.data() + 2 * first;
    }
    const float* held_float(std::int64_t first) const override {
        if constexpr (in_float)
            return values.data() + 2 * first;
        else
            return nullptr;
    }
    const float* held_mean(std::int64_t first) const override {
        return in_float ? means.data() + first : nullptr;
    }

private:
    static constexpr bool in_float = std::is_same_v<Value, float>;
    std::vector<Value> values;
    std::vector<float> means;
};

/// A voice in a scratch file, in the values a HeldVoice of it would hold.
template <typename Value> class FiledVoice : public FrameSource {
public:
    FiledVoice(std::unique_ptr<ScratchFile> f, std::int64_t n) : file(std::move(f)), count(n) {}
    std::int64_t frames() const override { return count; }
    void read(std::int64_t first, std::size_t n, std::int16_t* out) override {
        if constexpr (in_float) {
            std::vector<float> values(2 * n);
            read_float(first, n, values.data());
            to_16_bits(values.data(), values.size(), out);
        } else {
            read_values(first, n, out);
        }
    }
    bool holds_float() const override { return in_float; }
    void read_float(std::int64_t first, std::size_t n, float* out) override {
        if constexpr (in_float)
            read_values(first, n, out);
        else
            FrameSource::read_float(first, n, out);
    }

private:
    static constexpr bool in_float = std::is_same_v<Value, float>;
    void read_values(std::int64_t first, std::size_t n, Value* out) {
        file->read_at(static_cast<std::uint64_t>(first) * 2 * sizeof(Value), out,
                      n * 2 * sizeof(Value));
    }
    std::unique_ptr<ScratchFile> file;
    std::int64_t count;
};

/// The shifted float frames `f`, `n` of them, appended to `values` as held.
void append_as(std::vector<float>& values, const float* f, std::size_t n) {
    values.insert(values.end(), f, f + 2 * n);
}
void append_as(std::vector<std::int16_t>& values, const float* f, std::size_t n) {
    const std::size_t at = values.size();
    values.resize(at + 2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i)
        values[at + i] = round16(f[i]);
}

/// One input shifted into one voice, held in `Value`s, in memory or in a
/// scratch file in `folder`.
template <typename Value>
std::unique_ptr<FrameSource> make_voice(FrameSource& input, const Voice& voice, int rate_hz,
                                        bool in_memory, const std::string& folder) {
    std::vector<Value> values;
    if (in_memory) {
        values.reserve(2 * static_cast<std::size_t>(input.frames()));
        shift_input(input, voice, rate_hz,
                    [&](const float* f, std::size_t n) { append_as(values, f, n); });
        return std::make_unique<HeldVoice<Value>>(std::move(values));
    }
    auto file = std::make_unique<ScratchFile>(folder);
    shift_input(input, voice, rate_hz, [&](const float* f, std::size_t n) {
        values.clear();
        append_as(values, f, n);
        file->append(values.data(), values.size() * sizeof(Value));
    });
    return std::make_unique<FiledVoice<Value>>(std::move(file), input.frames());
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
        const std::size_t value_bytes =
            inputs[i]->holds_float() ? sizeof(float) : sizeof(std::int16_t);
        bytes += static_cast<std::uint64_t>(inputs[i]->frames()) * 2 * value_bytes * voices.size();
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
                bank[i][v] = input.holds_float()
                                 ? make_voice<float>(input, voices[v], options.rate_hz, in_memory,
                                                     options.scratch_folder)
                                 : make_voice<std::int16_t>(input, voices[v], options.rate_hz,
                                                            in_memory, options.scratch_folder);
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
