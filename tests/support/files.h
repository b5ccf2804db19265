#pragma once

// Files for the tests: scratch folders removed afterwards, whole-file reads
// and writes, and where the source tree is.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

/// A fresh, empty folder, removed with everything in it at destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    /// `name` inside the folder, as a string for the program's interfaces.
    std::string operator/(const std::string& name) const { return (folder / name).string(); }

private:
    std::filesystem::path folder;
};

/// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);
Bytes read_bytes(const std::filesystem::path& path);
/// Replaces the file with `bytes`; throws std::runtime_error on a failure.
void write_file(const std::filesystem::path& path, const std::string& bytes);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
/// The names of the entries in `folder`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& folder);

/// The root of the source tree (examples/ and tests/wav/data live there).
std::filesystem::path source_dir();

} // namespace testsupport
