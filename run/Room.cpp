/*
 * Reads a room's impulse response into one filter per output channel, then convolves interleaved
 * blocks with it in place and fades the end of the output. A RoomResponse comes first and hands
 * its shared filters to a Room, which gives each channel a convolver of its own. The convolvers
 * and a running frame count carry over between calls, so blocks have to arrive in output order,
 * without gaps. Without GORBLET_HAVE_FFTW, building a RoomResponse throws.
 */
#include "run/Room.h"

#include "run/RunInternal.h"
#include "wav/AudioInput.h"
#ifdef GORBLET_HAVE_FFTW
#include "spatial/Convolver.h"
#endif

#include <cmath>
#include <future>
#include <numbers>

namespace gorblet::run {

#ifdef GORBLET_HAVE_FFTW

RoomResponse::RoomResponse(const Request& request, const StreamingOptions& options) {
    const std::string& path = options.room;
    const std::uint32_t rate = options.format.rate_hz;
    // A second of response is 44100 frames; ten minutes is no room.
    const std::uint64_t most = std::uint64_t{600} * rate;
    std::unique_ptr<AudioInput> input = AudioInput::open(path, rate, most);
    const std::uint32_t file_channels = input->file_channels();
    const std::size_t channels = options.format.channels;
    if (file_channels != 1 && file_channels != channels)
        throw RunError("the room " + path + " has " + std::to_string(file_channels) +
                       " channels: a room takes one, or the output's " + std::to_string(channels));
    // A file that matches a six-channel output passes the check above and stops here, since only
    // two sides are collected below.
    if (file_channels > 2)
        throw RunError("the room " + path +
                       " has more than two channels, which gorblet "
                       "reads no further than the second");
    std::vector<std::vector<float>> sides(2);
    input->keep_nothing();
    input->stream_float(
        [&](std::span<const float> block) {
            // On the 16-bit scale: full scale is 32768.
            for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
                sides[0].push_back(block[i] / 32768.0f);
                sides[1].push_back(block[i + 1] / 32768.0f);
            }
        },
        scratch_folder_of(request));
    bool sound = false;
    for (const std::vector<float>& side : sides)
        for (float v : side)
            sound = sound || v != 0;
    // An empty response ends here as well: the loops then find no value and leave `sound` false.
    if (!sound)
        throw RunError("the room " + path + " holds no sound");
    // Taken before the move below, which would leave the first side without its frames.
    length = sides[0].size();
    if (file_channels == 1 || channels == 1) {
        auto one = std::make_shared<const spatial::Filters>(
            std::vector<std::vector<float>>{std::move(sides[0])});
        // Every channel points at the same filter, so a mono response is prepared once however
        // many channels there are.
        filters.assign(channels, one);
    } else {
        // Only a two-channel file for a two-channel output gets here, so the sides line up with
        // the channels in order.
        for (std::vector<float>& side : sides)
            filters.push_back(
                std::make_shared<const spatial::Filters>(std::vector<std::vector<float>>{side}));
    }
}

#else

RoomResponse::RoomResponse(const Request&, const StreamingOptions&) {
    throw RunError("this build of gorblet has no rooms (it was made without FFTW3)");
}

#endif

RoomResponse::~RoomResponse() = default;

// The index is not checked: `c` must be below the channel count the response was built for.
const std::shared_ptr<const spatial::Filters>& RoomResponse::of(std::size_t c) const {
    return filters[c];
}

Room::Room([[maybe_unused]] const RoomResponse& response, std::size_t channel_count,
           std::int64_t output_frames, std::int64_t fade_frames)
    : channels(channel_count), length(output_frames), fade(fade_frames) {
#ifdef GORBLET_HAVE_FFTW
    // Channels may share a filter but not a convolver, as each convolver follows the stream of one
    // channel.
    for (std::size_t c = 0; c < channels; ++c)
        convolvers.push_back(std::make_unique<spatial::Convolver>(response.of(c)));
#endif
}

Room::~Room() = default;

void Room::process(float* values, std::size_t frames) {
#ifdef GORBLET_HAVE_FFTW
    const auto convolve = [&](std::size_t c) {
        // Input and output are the same samples, stepped by the channel count: in stereo, channel
        // 1 touches values 1, 3, 5 and so on, so the channels never write to each other's.
        convolvers[c]->process(values + c, channels, frames, values + c, channels);
    };
#ifdef GORBLET_NO_THREADS
    for (std::size_t c = 0; c < channels; ++c)
        convolve(c);
#else
    // Each channel's convolution is its own, always of the same stream: the
    // channels side by side make the bytes they make one after another.
    std::vector<std::future<void>> others;
    for (std::size_t c = 1; c < channels; ++c)
        others.push_back(std::async(std::launch::async, convolve, c));
    // Channel 0 runs on the calling thread; the others are waited for before the fade, which
    // scales the same values.
    convolve(0);
    for (std::future<void>& other : others)
        other.get();
#endif
#endif
    // The tail that rings past the output's end falls with the end's fade,
    // as the talkers do.
    const std::int64_t fall = length - fade;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t t = at + static_cast<std::int64_t>(i);
        if (t < fall)
            continue;
        // Half a frame centres the curve on the samples: with a fade of 4 frames, k runs 0.5, 1.5,
        // 2.5, 3.5 and the gains are about 0.98, 0.83, 0.56 and 0.20.
        const double k = static_cast<double>(t - fall) + 0.5;
        const auto g =
            static_cast<float>(std::cos(std::numbers::pi / 2 * k / static_cast<double>(fade)));
        for (std::size_t c = 0; c < channels; ++c)
            values[channels * i + c] *= g;
    }
    at += static_cast<std::int64_t>(frames);
}

} // namespace gorblet::run
