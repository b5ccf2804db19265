// gorblet_micro: microbenchmarks of the passes a run makes over its audio.
//
// Every pass works on one minute of speech-like audio: the first minute of
// the file named by GORBLET_BENCH_WAV (any WAV gorblet reads; scripts/bench.sh
// passes its generated input), or else a synthetic minute of syllables and
// pauses. Each benchmark reports the bytes it goes through per second; the
// memcpy benchmarks of the same sizes are the yardstick: a pass that runs at
// memcpy speed is as fast as memory lets it be.
//
// Sizes: a minute is 2646000 frames, 10.6 MB as WAV bytes ("wav") and
// 21.2 MB as a sample of two 32-bit channels ("sample"); a chunk is 1764
// frames, 14112 bytes as a sample.

#include "audio/sample.h"
#include "memory/BigBuffer.h"
#include "scramble/PitchShift.h"
#include "scramble/scramble.h"
#include "wav/WavFileForIO.h"

#include "support/signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace gorblet::audio;
using namespace gorblet::memory;
using namespace gorblet::scramble;
using namespace gorblet::wav;

namespace {

constexpr int rate_hz = 44100;
constexpr int bench_frames = 60 * rate_hz;
constexpr int max_amplitude = 32767;
constexpr std::int64_t wav_bytes_per_frame = 4;
constexpr std::int64_t sample_bytes_per_frame = 8;

/// A minute of the tests' speech-like signal: syllables of a voiced tone,
/// grouped into phrases, with pauses of low noise between them.
sample synthetic_speech() {
    const std::vector<std::int16_t> stereo = testsupport::speech_like(60, 12345, rate_hz);
    sample::Channel left(bench_frames);
    sample::Channel right(bench_frames);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    sample s;
    s.set_frames(std::move(left), std::move(right));
    return s;
}

sample bench_speech() {
    const char* path = std::getenv("GORBLET_BENCH_WAV");
    if (path == nullptr || *path == '\0')
        return synthetic_speech();
    sample whole;
    WavFileForIO(path).export_sample(whole);
    // snip goes round a shorter file as often as needed.
    sample minute;
    int pos = 0;
    whole.snip(minute, pos, bench_frames);
    return minute;
}

/// The audio of every stage of a run, made once.
struct Material {
    std::filesystem::path wav_path;
    sample whole;
    sample pause_free;
    sample final_sample;
    sample loud_chunk;
    sample quiet_chunk;

    Material() {
        whole = bench_speech();
        sample piece;
        remove_pauses(whole, piece, pause_free, max_amplitude);
        std::ostream discard(nullptr);
        std::srand(1);
        assemble_scramble(pause_free, piece, final_sample, 60, 8, discard, draw_rand);

        // A chunk of speech and one of pause, as pause removal meets them.
        for (int start = 0; start + chunk_frames <= whole.getLength(); start += chunk_frames) {
            int pos = start;
            whole.snip(piece, pos, chunk_frames);
            sample& slot = silent(piece, max_amplitude) ? quiet_chunk : loud_chunk;
            if (slot.getLength() == 0)
                slot.append(piece);
            if (quiet_chunk.getLength() != 0 && loud_chunk.getLength() != 0)
                break;
        }

        wav_path = std::filesystem::temp_directory_path() /
                   ("gorblet_micro_" + std::to_string(::getpid()) + ".wav");
        WavFileForIO file;
        file.setPath(wav_path.string());
        file.import_sample(whole);
        file.save();
    }
    ~Material() {
        std::error_code ignored;
        std::filesystem::remove(wav_path, ignored);
        std::filesystem::remove(wav_path.string() + "_out.wav", ignored);
    }
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;
};

const Material& material() {
    static const Material m;
    return m;
}

std::int64_t sample_bytes(const sample& s) {
    return s.getLength() * sample_bytes_per_frame;
}

void set_bytes(benchmark::State& state, std::int64_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes_per_iteration);
}

// ---- the yardstick ----

void BM_memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    set_bytes(state, state.range(0));
}
BENCHMARK(BM_memcpy)
    ->ArgName("bytes")
    ->Arg(chunk_frames* sample_bytes_per_frame)
    ->Arg(bench_frames* wav_bytes_per_frame)
    ->Arg(bench_frames* sample_bytes_per_frame);

/// The fresh-memory cases' argument: the bytes of a minute as a sample.
void a_minute_as_a_sample(benchmark::internal::Benchmark* b) {
    b->ArgName("bytes")->Arg(bench_frames * sample_bytes_per_frame)->Unit(benchmark::kMillisecond);
}

/// Memory fresh from the kernel, written once and given back: what every
/// large buffer of a run costs on top of the pass that fills it. The other
/// benchmarks mostly get their memory back from malloc warm, so a run of the
/// whole program pays this once for each of its big buffers.
void BM_fresh_memory(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        std::memset(p, 1, bytes);
        benchmark::ClobberMemory();
        ::munmap(p, bytes);
    }
    set_bytes(state, state.range(0));
}
BENCHMARK(BM_fresh_memory)->Apply(a_minute_as_a_sample);

/// The same through the program's buffer allocator, which maps big blocks
/// on 2 MiB pages.
void BM_fresh_buffer(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = allocate_buffer(bytes);
        std::memset(p, 1, bytes);
        benchmark::ClobberMemory();
        free_buffer(p, bytes);
    }
    set_bytes(state, state.range(0));
}
BENCHMARK(BM_fresh_buffer)->Apply(a_minute_as_a_sample);

// ---- decoding: the input file into the whole-input sample ----

/// Loading the file (from the page cache): bytes are the file's.
void BM_read(benchmark::State& state) {
    const Material& m = material();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(m.wav_path));
    for (auto _ : state) {
        WavFileForIO file(m.wav_path.string());
        benchmark::DoNotOptimize(file.getData().data());
    }
    set_bytes(state, bytes);
}
BENCHMARK(BM_read)->Unit(benchmark::kMillisecond);

/// Decoding into a fresh sample, as a run does: bytes are the WAV bytes.
void BM_export_sample(benchmark::State& state) {
    const Material& m = material();
    const WavFileForIO file(m.wav_path.string());
    for (auto _ : state) {
        sample whole;
        file.export_sample(whole);
        benchmark::DoNotOptimize(whole.left_values().data());
    }
    set_bytes(state, m.whole.getLength() * wav_bytes_per_frame);
}
BENCHMARK(BM_export_sample)->Unit(benchmark::kMillisecond);

// ---- pause removal ----

/// One chunk tested for silence; bytes are the chunk's as a sample. A chunk
/// of speech may stop at its first loud value, one of pause reads them all.
void BM_silent(benchmark::State& state) {
    const Material& m = material();
    const sample& chunk = state.range(0) != 0 ? m.loud_chunk : m.quiet_chunk;
    for (auto _ : state)
        benchmark::DoNotOptimize(silent(chunk, max_amplitude));
    set_bytes(state, sample_bytes(chunk));
}
BENCHMARK(BM_silent)->ArgName("speech")->Arg(0)->Arg(1);

/// The whole phase on a minute; bytes are the input's as a sample.
void BM_remove_pauses(benchmark::State& state) {
    const Material& m = material();
    sample piece;
    for (auto _ : state) {
        sample pause_free;
        remove_pauses(m.whole, piece, pause_free, max_amplitude);
        benchmark::DoNotOptimize(pause_free.left_values().data());
    }
    set_bytes(state, sample_bytes(m.whole));
}
BENCHMARK(BM_remove_pauses)->Unit(benchmark::kMillisecond);

// ---- snip and append ----

/// One piece of `chunks` chunks into the piece buffer; bytes are the
/// piece's as a sample.
void BM_snip(benchmark::State& state) {
    const Material& m = material();
    const int count = static_cast<int>(state.range(0)) * chunk_frames;
    sample piece;
    int pos = 0;
    for (auto _ : state) {
        m.pause_free.snip(piece, pos, count);
        benchmark::DoNotOptimize(piece.left_values().data());
    }
    set_bytes(state, count * sample_bytes_per_frame);
}
BENCHMARK(BM_snip)->ArgName("chunks")->Arg(1)->Arg(8)->Arg(12);

/// A minute built of pieces of `chunks` chunks, snipped in order and
/// appended to a sample reserved once, as assembly does. With `copy` 1 each
/// piece goes through append's by-value copy, with 0 through appendFrames,
/// as the phases do. Bytes are the result's as a sample.
void BM_snip_append(benchmark::State& state) {
    const Material& m = material();
    const int count = static_cast<int>(state.range(0)) * chunk_frames;
    const bool copy = state.range(1) != 0;
    sample piece;
    for (auto _ : state) {
        sample result;
        result.reserve(static_cast<std::size_t>(bench_frames + count));
        int pos = 0;
        while (result.getLength() < bench_frames) {
            m.pause_free.snip(piece, pos, count);
            if (copy)
                result.append(piece);
            else
                result.append_frames(piece);
        }
        benchmark::DoNotOptimize(result.left_values().data());
    }
    const std::int64_t pieces = (bench_frames + count - 1) / count;
    set_bytes(state, pieces * count * sample_bytes_per_frame);
}
BENCHMARK(BM_snip_append)
    ->ArgNames({"chunks", "copy"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

/// A deep copy of a minute, as a by-value parameter makes one when it is
/// not moved into.
void BM_sample_copy(benchmark::State& state) {
    const Material& m = material();
    for (auto _ : state) {
        sample copy(m.whole);
        benchmark::DoNotOptimize(copy.left_values().data());
    }
    set_bytes(state, sample_bytes(m.whole));
}
BENCHMARK(BM_sample_copy)->Unit(benchmark::kMillisecond);

// ---- scramble assembly ----

/// A minute of output at intelligibility 8 with std::rand, into a fresh
/// sample; bytes are the result's as a sample.
void BM_assemble_scramble(benchmark::State& state) {
    const Material& m = material();
    std::ostream discard(nullptr);
    sample piece;
    std::int64_t bytes = 0;
    std::srand(1);
    for (auto _ : state) {
        sample final_sample;
        assemble_scramble(m.pause_free, piece, final_sample, 60, 8, discard, draw_rand);
        bytes += sample_bytes(final_sample);
        benchmark::DoNotOptimize(final_sample.left_values().data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_assemble_scramble)->Unit(benchmark::kMillisecond);

// ---- encoding: the final sample into the output file ----

/// Encoding a minute handed over by move, as the program does; the copy it
/// moves from is made outside the timing. Bytes are the WAV bytes.
void BM_import_sample(benchmark::State& state) {
    const Material& m = material();
    WavFileForIO file;
    for (auto _ : state) {
        state.PauseTiming();
        sample copy(m.final_sample);
        state.ResumeTiming();
        file.import_sample(std::move(copy));
        benchmark::DoNotOptimize(file.getData().data());
    }
    set_bytes(state, m.final_sample.getLength() * wav_bytes_per_frame);
}
BENCHMARK(BM_import_sample)->Unit(benchmark::kMillisecond);

/// Writing the encoded minute (into the page cache); bytes are the file's.
void BM_save(benchmark::State& state) {
    const Material& m = material();
    WavFileForIO file;
    file.setPath(m.wav_path.string() + "_out.wav");
    file.import_sample(m.final_sample);
    for (auto _ : state)
        file.save();
    set_bytes(state, 44 + m.final_sample.getLength() * wav_bytes_per_frame);
}
BENCHMARK(BM_save)->Unit(benchmark::kMillisecond);

/// Ten seconds of the minute's speech, as a talker's stream on one or two
/// channels, shifted by 2 semitones; the counter says how many times as
/// fast as it plays.
void BM_pitch_shift(benchmark::State& state) {
    if (!pitch_shift_available()) {
        state.SkipWithError("this build has no Rubber Band");
        return;
    }
    const Material& m = material();
    const auto channels = static_cast<std::size_t>(state.range(0));
    const int frames = 10 * rate_hz;
    std::vector<float> in;
    for (int i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            in.push_back(static_cast<float>(c == 0 ? m.whole.getLeft(i) : m.whole.getRight(i)));
    std::vector<float> out(in.size());
    std::vector<float> rest;
    const std::size_t block = 16384;
    for (auto _ : state) {
        PitchShift shift(rate_hz, static_cast<int>(channels), 2);
        for (std::size_t at = 0; at < static_cast<std::size_t>(frames); at += block)
            shift.process(in.data() + at * channels,
                          std::min(block, static_cast<std::size_t>(frames) - at), out.data());
        rest.clear();
        shift.flush(rest);
        benchmark::DoNotOptimize(rest.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(
        10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_pitch_shift)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
