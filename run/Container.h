#pragma once

/// The kinds of file an output can be, and how a name or `--format` picks
/// one: WAV is the program's own writing, the others go through libsndfile
/// where the build has it.

#include "wav/WavHeader.h"

#include <optional>
#include <string>

namespace gorblet::run {

enum class Container { wav, flac, vorbis, opus, mp3, aiff };

/// The name `--format` takes and messages give: wav, flac, ogg, opus, mp3,
/// aiff.
std::string container_name(Container container);
/// The container of a `--format` name; empty for one it does not know.
std::optional<Container> container_named(const std::string& name);
/// "wav, flac, ..." for messages.
std::string container_names();
/// The extension written after an output's own name (a stem's).
std::string container_extension(Container container);

/// What a file name's extension (in any case) says: .wav (and .wave, .rf64,
/// .bwf), .flac, .ogg and .oga (Vorbis), .opus, .mp3, .aiff and .aif; a
/// name without one is WAV; empty for any other extension.
std::optional<Container> container_of_name(const std::string& path);

/// The container an output at `path` is written as: `asked` when given;
/// WAV for standard output ("-") and for what is no regular file and will
/// not be one (/dev/null, a FIFO, a device); else by its name, empty for an
/// extension it does not know.
std::optional<Container> output_container(const std::string& path,
                                          const std::optional<Container>& asked);

/// output_container(), WAV for an extension it does not know (which the
/// command line refuses first).
Container container_of(const std::string& path, const std::optional<Container>& asked = {});

/// Lossy codecs: their frames do not line up with the values given, so
/// that nothing is the sum of an edit list's rows.
bool is_lossy(Container container);

/// Why `container` cannot hold `format` (its rates, channels, sample types),
/// naming the option to change; empty when it can. Every build knows
/// these limits, whether or not it writes the container.
std::string container_refusal(Container container, const gorblet::wav::OutputFormat& format);

/// Whether this build writes `container` at all: WAV always, the others
/// only where it has libsndfile. A build that lacks one says so when the
/// run's targets are checked, as it does for what else it lacks, so that
/// the options read the same in every build.
bool container_written(Container container);

} // namespace gorblet::run
