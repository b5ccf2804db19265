#pragma once

// Random-access bytes for the readers of audio files: a file on disk, or a
// file image in memory (the fuzzers' and the tests' way in).

#include "io/Files.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace gorblet::io {

/// Random-access bytes: a file on disk, or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    /// Reads up to `n` bytes at `pos`; fewer only at the end. Throws
    /// FileError on an I/O error.
    virtual std::size_t read_at(std::uint64_t pos, std::uint8_t* dst, std::size_t n) = 0;
};

/// Bytes in memory that outlive the source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> memory) : bytes(memory) {}
    std::uint64_t size() const override { return bytes.size(); }
    std::size_t read_at(std::uint64_t pos, std::uint8_t* dst, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes;
};

/// A file on disk.
class FileSource : public ByteSource {
public:
    explicit FileSource(const InputFile& input) : file(input) {}
    std::uint64_t size() const override { return file.size(); }
    std::size_t read_at(std::uint64_t pos, std::uint8_t* dst, std::size_t n) override {
        return file.read_at(pos, dst, n);
    }

private:
    const InputFile& file;
};

} // namespace gorblet::io
