/*
 * Opens a run's inputs at one rate, streams each of them once to map its pause-free material, and
 * leaves a source that reads it by position. Without a cache both constructors end in read(),
 * which settles the resolution, lets hold() choose what stays in memory, calls scan_input() on
 * each input and then shift_into_bank() on them together. With a cache, the first constructor
 * collects inputs that the cache has already taken through those steps. The order counts: hold()
 * replaces the AudioInput that a Source later refers to, and the bank is built from finished
 * sources.
 */
#include "run/Material.h"

#include "run/MaterialCache.h"
#include "run/VoiceBank.h"

#include <algorithm>

namespace gorblet::run {

namespace {

// Presents an AudioInput as the FrameSource that rendering reads from. It keeps a reference, so
// the AudioInput must outlive it and must not be replaced once the Source exists. In ScannedInput
// `audio` is declared before `source`, so it is destroyed after it.
class Source : public FrameSource {
public:
    explicit Source(const AudioInput& in) : input(in) {}
    std::int64_t frames() const override { return input.frames(); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        input.read(first, count, out);
    }
    bool holds_float() const override { return input.holds_float(); }
    void read_float(std::int64_t first, std::size_t count, float* out) override {
        input.read_float(first, count, out);
    }
    const std::int16_t* held(std::int64_t first) const override { return input.held_values(first); }
    const float* held_float(std::int64_t first) const override {
        return input.held_float_values(first);
    }
    const float* held_mean(std::int64_t first) const override { return input.held_means(first); }

private:
    const AudioInput& input;
};

} // namespace

void shift_into_bank(const std::vector<ScannedInput*>& inputs, const MaterialOptions& options) {
    // Leaving here keeps `voices` empty, which Material::bank_voices() reports as 0.
    if (options.voice_bank <= 0)
        return;
    std::vector<FrameSource*> sources;
    // scan_input() must have run on each input by now, as it is what sets `source`.
    for (ScannedInput* input : inputs)
        sources.push_back(input->source.get());
    auto bank = make_voice_bank(sources, {.voices = options.voice_bank,
                                          .range = options.voice_range,
                                          .rate_hz = options.rate_hz,
                                          .scratch_folder = options.scratch_folder});
    // The bank comes back in the order of `sources`, which is the order of `inputs`, so index i
    // means the same input in both.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i]->voices = std::move(bank[i]);
}

std::int64_t expected_frames(const AudioInput& input, std::uint32_t rate) {
    // 1000 frames at 44100 Hz converted to 48000 Hz give 1088, the fraction being dropped. The
    // product is taken in 64 bits, and a file rate of 0 counts as 1 so that the division is
    // defined.
    return static_cast<std::int64_t>(input.file_frames() * std::uint64_t{rate} /
                                     std::max(1u, input.file_rate_hz()));
}

std::int64_t Material::header_frames(std::size_t i) const {
    return expected_frames(*inputs[i]->audio, rate);
}

std::unique_ptr<ScannedInput> open_input(const std::string& path, const MaterialOptions& options,
                                         Observer& observer) {
    auto scanned = std::make_unique<ScannedInput>();
    scanned->audio =
        AudioInput::open(path, static_cast<std::uint32_t>(options.rate_hz),
                         options.max_input_frames, options.readers, options.input_channel);
    for (const auto& warning : scanned->audio->warnings())
        observer.warning(warning);
    const std::uint32_t channels = scanned->audio->file_channels();
    // When one channel was picked by --input-channel, the rest are left out on request, so nothing
    // is said of them.
    if (options.note_channels && options.input_channel == 0 && channels > 2)
        observer.warning(path + " has " + std::to_string(channels) +
                         " channels; only the first two are read (--input-channel C reads "
                         "channel C alone)");
    return scanned;
}

void scan_input(ScannedInput& one, const MaterialOptions& options, bool full, Observer& observer,
                std::int64_t& scanned, std::int64_t expected) {
    AudioInput& input = *one.audio;
    // Warnings up to this count date from the opening and were told there or belong to the caller,
    // so the loop after the stream starts from it.
    const std::size_t noted = input.warnings().size();
    PauseScan scan(Timing::at(options.rate_hz).chunk_frames, options.silence_threshold,
                   options.measure_energy);
    // Takes 16-bit and float blocks alike. Values come as interleaved pairs, so 8192 of them count
    // as 4096 frames.
    const auto block = [&](auto values) {
        scan.add(values);
        scanned += static_cast<std::int64_t>(values.size() / 2);
        check_interrupt();
        // `expected` comes from the headers, and a stream may give more frames than that, so the
        // progress is capped at its total.
        observer.progress(Phase::remove_pauses, std::min(scanned, expected), expected);
    };
    // An input of 16-bit values at the output's rate has nothing finer to
    // keep.
    if (full && (input.deeper_than16_bits() || input.resampled()))
        input.stream_float([&](std::span<const float> values) { block(values); },
                           options.scratch_folder);
    else
        input.stream([&](std::span<const std::int16_t> values) { block(values); },
                     options.scratch_folder);
    // What the decoder found on the way.
    for (std::size_t i = noted; i < input.warnings().size(); ++i)
        observer.warning(input.warnings()[i]);
    one.map = scan.finish();
    // The reference goes to the object `one.audio` points to, so moving the ScannedInput later
    // leaves it valid, while assigning a new AudioInput to `audio` would not.
    one.source = std::make_unique<Source>(input);
}

Material::Material(const std::vector<std::string>& paths, const MaterialOptions& options,
                   Observer& observer, MaterialCache* cache)
    : rate(static_cast<std::uint32_t>(options.rate_hz)) {
    if (cache != nullptr) {
        // Settles Resolution::of_inputs over all the paths before any is looked up, since the
        // resolution is part of the cache's key. hold() is not called on this path, so hold_bytes
        // has no effect here.
        const MaterialOptions reading = cache->resolved(paths, options);
        observer.began(Phase::remove_pauses);
        for (const std::string& path : paths)
            inputs.push_back(cache->input(path, reading, observer));
        observer.ended(Phase::remove_pauses);
        if (options.opened)
            options.opened(*this);
        return;
    }
    // Each input's warnings told as it is opened, before the next is tried.
    std::vector<std::shared_ptr<ScannedInput>> opened;
    for (const std::string& path : paths)
        opened.push_back(open_input(path, options, observer));
    read(opened, options, observer);
}

Material::Material(std::vector<std::unique_ptr<AudioInput>> audio, const MaterialOptions& options,
                   Observer& observer)
    : rate(static_cast<std::uint32_t>(options.rate_hz)) {
    std::vector<std::shared_ptr<ScannedInput>> opened;
    for (auto& input : audio) {
        opened.push_back(std::make_shared<ScannedInput>());
        opened.back()->audio = std::move(input);
    }
    read(opened, options, observer);
}

void Material::hold(const std::vector<std::shared_ptr<ScannedInput>>& opened,
                    const MaterialOptions& options, bool full) {
    std::uint64_t held = 0;
    for (const auto& input : opened) {
        AudioInput& audio = *input->audio;
        // Kept in float where scan_input() streams it so.
        const bool floats = full && (audio.deeper_than16_bits() || audio.resampled());
        // A frame is two values: 4 bytes in 16 bits, 8 in float. With 64 MiB allowed, 10,000,000
        // frames fit as 16-bit values (40,000,000 bytes) but not as floats (80,000,000).
        const std::uint64_t bytes = static_cast<std::uint64_t>(expected_frames(audio, rate)) *
                                    (floats ? 2 * sizeof(float) : 2 * sizeof(std::int16_t));
        // An input that does not fit is passed over without ending the loop, so a shorter one
        // after it may still be held.
        if (held + bytes > options.hold_bytes)
            continue;
        held += bytes;
        // The new input takes over the old one and keeps the frames as they are streamed, so this
        // must come before scan_input() streams them.
        input->audio = AudioInput::held(std::move(input->audio), rate);
    }
}

void Material::read(const std::vector<std::shared_ptr<ScannedInput>>& opened,
                    const MaterialOptions& options, Observer& observer) {
    // With of_inputs a single deep input decides for the whole material: beside a 24-bit file, a
    // resampled 16-bit one is kept in float as well, while a 16-bit one already at the rate stays
    // as it is.
    const bool full = options.resolution == Resolution::full ||
                      (options.resolution == Resolution::of_inputs &&
                       std::any_of(opened.begin(), opened.end(), [](const auto& input) {
                           return input->audio->deeper_than16_bits();
                       }));
    std::int64_t expected = 0;
    for (const auto& input : opened)
        expected += expected_frames(*input->audio, rate);
    hold(opened, options, full);
    // `inputs` shares the objects in `opened` as const, so what scan_input() fills in through
    // `opened` shows up here too. The callback below can ask for header_frames(), but there are no
    // maps or sources yet.
    inputs.assign(opened.begin(), opened.end());
    if (options.opened)
        options.opened(*this);
    // Every input once, however many talkers read it.
    observer.began(Phase::remove_pauses);
    // One count runs through all the inputs, so the progress covers the phase as a whole and does
    // not start again with each file.
    std::int64_t scanned = 0;
    for (const auto& input : opened)
        scan_input(*input, options, full, observer, scanned, expected);
    std::vector<ScannedInput*> all;
    for (const auto& input : opened)
        all.push_back(input.get());
    shift_into_bank(all, options);
    observer.ended(Phase::remove_pauses);
}

} // namespace gorblet::run
