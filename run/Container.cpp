/*
 * Maps between containers, their names and file extensions through two constant tables, and
 * decides which container an output path gets. An explicit choice wins, then the nature of the
 * target, then the extension of its name; an empty optional carries an unknown extension back to
 * the caller. Separate checks tell whether the build writes a container and whether a container
 * can hold a given format. Nothing here keeps state, so the calls need no order.
 */
#include "run/Container.h"

#include "audio/text.h"
#include "io/Files.h"

#include <algorithm>
#include <iterator>

namespace gorblet::run {

using namespace gorblet::audio;
using namespace gorblet::io;
using namespace gorblet::wav;

namespace {

struct Kind {
    Container container;
    const char* name;
    const char* extension;
};

// Needs one row per enumerator of Container, since kind_of() relies on finding one. The row order
// is the order container_names() lists.
constexpr Kind kinds[] = {
    {Container::wav, "wav", "wav"},    {Container::flac, "flac", "flac"},
    {Container::vorbis, "ogg", "ogg"}, {Container::opus, "opus", "opus"},
    {Container::mp3, "mp3", "mp3"},    {Container::aiff, "aiff", "aiff"},
};

struct Extension {
    const char* extension;
    Container container;
};

// Several spellings may lead to one container. Unlike the extensions in kinds, these carry their
// dot.
constexpr Extension extensions[] = {
    {".wav", Container::wav},    {".wave", Container::wav},  {".rf64", Container::wav},
    {".bwf", Container::wav},    {".flac", Container::flac}, {".ogg", Container::vorbis},
    {".oga", Container::vorbis}, {".opus", Container::opus}, {".mp3", Container::mp3},
    {".aiff", Container::aiff},  {".aif", Container::aiff},
};

const Kind& kind_of(Container container) {
    // The result of the search is dereferenced unchecked, so an enumerator without a row in kinds
    // would read past the table.
    return *std::find_if(std::begin(kinds), std::end(kinds),
                         [container](const Kind& k) { return k.container == container; });
}

[[maybe_unused]] bool one_of(std::uint32_t rate, std::initializer_list<std::uint32_t> rates) {
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

} // namespace

std::string container_name(Container container) {
    return kind_of(container).name;
}

std::string container_extension(Container container) {
    return kind_of(container).extension;
}

// The match is exact and case-sensitive: "ogg" gives vorbis, while "OGG" and "vorbis" give
// nothing.
std::optional<Container> container_named(const std::string& name) {
    for (const Kind& k : kinds)
        if (name == k.name)
            return k.container;
    return std::nullopt;
}

std::string container_names() {
    std::string names;
    for (const Kind& k : kinds)
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

std::optional<Container> container_of_name(const std::string& path) {
    for (const Extension& e : extensions)
        if (has_extension(path, e.extension))
            return e.container;
    // Only the last part of the path names the file.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A dot that opens the name starts no extension, so "takes.v2/out" and ".out" are both WAV,
    // while "out.xyz" falls through to the empty result.
    if (dot == std::string::npos || dot == 0)
        return Container::wav;
    return std::nullopt;
}

std::optional<Container> output_container(const std::string& path,
                                          const std::optional<Container>& asked) {
    if (asked)
        return *asked;
    if (path == "-")
        return Container::wav;
    const TargetKind kind = target_kind(path);
    // A missing target passes on to its name, because a regular file can still be created there.
    if (kind != TargetKind::missing && kind != TargetKind::regular)
        return Container::wav;
    return container_of_name(path);
}

Container container_of(const std::string& path, const std::optional<Container>& asked) {
    // The empty result is lost here: "out.xyz" comes back as WAV, so a caller that must tell an
    // unknown extension apart needs output_container().
    return output_container(path, asked).value_or(Container::wav);
}

bool is_lossy(Container container) {
    return container == Container::vorbis || container == Container::opus ||
           container == Container::mp3;
}

bool container_written(Container container) {
#ifdef GORBLET_HAVE_SNDFILE
    (void)container;
    return true;
#else
    return container == Container::wav;
#endif
}

std::string container_refusal(Container container, const OutputFormat& format) {
    if (container == Container::wav)
        return "";
    const std::string rate = "--rate " + std::to_string(format.rate_hz);
    const std::string channels = "--channels " + std::to_string(format.channels);
    // Only the first obstacle is reported: 32-bit float in 10 channels for FLAC names the bits
    // alone. Without a default label, each container stays listed, even WAV, which has already
    // returned.
    switch (container) {
    case Container::flac:
        if (format.type == SampleType::float32)
            return "--bits 32f cannot go into a FLAC file; take 16 or 24, or a .wav name";
        if (format.channels > 8)
            return channels +
                   " cannot go into a FLAC file, which holds at most 8; take a .wav name";
        break;
    case Container::opus:
        if (!one_of(format.rate_hz, {8000, 12000, 16000, 24000, 48000}))
            return rate + " cannot go into an Opus file, which is made at 8000, 12000, 16000, "
                          "24000 or 48000 Hz; give --rate 48000";
        break;
    case Container::mp3:
        if (!one_of(format.rate_hz, {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}))
            return rate + " cannot go into an MP3 file, which is made at 8000, 11025, 12000, "
                          "16000, 22050, 24000, 32000, 44100 or 48000 Hz";
        if (format.channels > 2)
            return channels + " cannot go into an MP3 file, which holds one or two";
        break;
    case Container::vorbis:
    case Container::aiff:
    case Container::wav:
        break;
    }
    return "";
}

} // namespace gorblet::run
