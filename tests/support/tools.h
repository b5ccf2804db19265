#pragma once

// The audio tools of the field (sox, ffprobe) run on files the program
// made, to see that files people read with them read as meant. POSIX only.

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

/// Whether every one of these commands (blank-separated) is on the PATH.
bool have_tools(const std::string& commands);

/// What `command` prints on standard output (through the shell).
std::string output_of(const std::string& command);

/// `path` in single quotes, for a shell command.
std::string quoted(const std::filesystem::path& path);

/// The fields soxi prints, by name ("Channels", "Sample Rate", ...).
std::map<std::string, std::string> soxi(const std::filesystem::path& file);

/// The values of a file as sox decodes them, in the file's own encoding.
std::string raw_values(const std::filesystem::path& file);

} // namespace testsupport
