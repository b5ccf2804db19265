#include "wav/WavFileForIO.h"

#include "wav/WavInternal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using gorblet_wav::ByteSource;
using gorblet_wav::DataFormat;
using gorblet_wav::Encoding;

namespace {

std::string reasonOf(int error) {
    return std::strerror(error);
}

class FileSource : public ByteSource {
public:
    FileSource(std::FILE* file, std::uint64_t bytes, const std::string& fileName)
        : f(file), fileSize(bytes), name(fileName) {}

    std::uint64_t size() const override { return fileSize; }

    std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) override {
        if (pos >= fileSize || n == 0)
            return 0;
#ifdef _WIN32
        const int seek = _fseeki64(f, static_cast<long long>(pos), SEEK_SET);
#else
        const int seek = fseeko(f, static_cast<off_t>(pos), SEEK_SET);
#endif
        if (seek != 0)
            throw WavError("cannot read " + name + ": " + reasonOf(errno));
        const std::size_t got = std::fread(dst, 1, n, f);
        if (got < n && std::ferror(f))
            throw WavError("cannot read " + name + ": " + reasonOf(errno));
        return got;
    }

private:
    std::FILE* f;
    std::uint64_t fileSize;
    const std::string& name;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> memory) : bytes(memory) {}
    std::uint64_t size() const override { return bytes.size(); }
    std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) override {
        if (pos >= bytes.size())
            return 0;
        const std::size_t take = std::min<std::size_t>(n, bytes.size() - pos);
        std::memcpy(dst, bytes.data() + pos, take);
        return take;
    }

private:
    std::span<const std::uint8_t> bytes;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void putLe(std::uint8_t* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

int gorblet_wav::Access::readFromMemory(WavFileForIO& file, std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return file.readFrom(source);
}

WavFileForIO::WavFileForIO() = default;

WavFileForIO::WavFileForIO(std::string filePath) : path(std::move(filePath)) {
    read();
}

void WavFileForIO::setPath(std::string filePath) {
    path = std::move(filePath);
}

void WavFileForIO::reset() {
    riffSize = fmtSize = byteRate = 0;
    audioFormat = blockAlign = 0;
    channelCount = bitsPerSample = 0;
    sampleRate = dataSize = 0;
    dataFormat = {};
    ByteBuffer().swap(data);
    readWarnings.clear();
}

int WavFileForIO::read() {
    reset();
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        int error = errno != 0 ? errno : ENOENT;
#ifdef _WIN32
        // Windows refuses to open a folder at all and calls it "Permission
        // denied"; the folder is what the user needs to hear about.
        struct _stat64 info;
        if (error == EACCES && _stat64(path.c_str(), &info) == 0 &&
            (info.st_mode & S_IFMT) == S_IFDIR)
            error = EISDIR;
#endif
        throw WavError("cannot open " + path + ": " + reasonOf(error));
    }
    // fopen happily opens a folder on POSIX; its "size" would then be
    // nonsense, so only regular files go on.
#ifdef _WIN32
    struct _stat64 info;
    const int statResult = _fstat64(_fileno(file.get()), &info);
#else
    struct stat info;
    const int statResult = fstat(fileno(file.get()), &info);
#endif
    if (statResult != 0)
        throw WavError("cannot open " + path + ": " + reasonOf(errno));
    if ((info.st_mode & S_IFMT) == S_IFDIR)
        throw WavError("cannot open " + path + ": " + reasonOf(EISDIR));
    if ((info.st_mode & S_IFMT) != S_IFREG)
        throw WavError("cannot open " + path + ": not a regular file");
    FileSource source(file.get(), static_cast<std::uint64_t>(info.st_size), path);
    return readFrom(source);
}

int WavFileForIO::readFrom(ByteSource& source) {
    reset();
    gorblet_wav::WavLayout layout = gorblet_wav::parseLayout(source, path);

    // The layout only ever points at bytes the source holds, so this
    // allocation is bounded by the file's real size.
    const auto bytes = static_cast<std::size_t>(layout.dataBytes);
    ByteBuffer buffer;
    buffer.resize(bytes);
    if (bytes > 0 && source.readAt(layout.dataOffset, buffer.data(), bytes) != bytes)
        throw WavError("cannot read " + path + ": it shrank while being read");

    riffSize = layout.riffSize;
    fmtSize = layout.fmtSize;
    audioFormat = layout.audioFormat;
    channelCount = static_cast<std::int16_t>(layout.channelCount);
    sampleRate = static_cast<std::int32_t>(layout.sampleRate);
    byteRate = layout.byteRate;
    blockAlign = layout.blockAlign;
    bitsPerSample = static_cast<std::int16_t>(layout.bitsPerSample);
    dataSize = static_cast<std::int32_t>(std::min<std::uint64_t>(layout.dataBytes, INT32_MAX));
    data = std::move(buffer);
    dataFormat = layout.format;
    readWarnings = std::move(layout.warnings);
    return 1;
}

void WavFileForIO::export_sample(sample& target) const {
    const DataFormat& format = dataFormat;
    const std::size_t frames = format.encoding == Encoding::none || data.empty()
                                   ? 0
                                   : data.size() / format.bytesPerFrame();

    // Give the target's old frames back first: the new ones may be hours.
    target.release();
    sample::Channel left;
    sample::Channel right;
    left.resize(frames);
    right.resize(frames);
    gorblet_wav::decodeFrames(data.data(), frames, format, left.data(), right.data());
    if (frames > 0 && format.sampleRateHz != gorblet_wav::outputRateHz)
        gorblet_wav::resampleTo44100(left, right, format.sampleRateHz, path);
    target.setFrames(std::move(left), std::move(right));
}

void WavFileForIO::import_sample(sample source) {
    const auto frames = static_cast<std::uint64_t>(source.getLength());
    if (frames > gorblet_wav::maxWritableFrames)
        throw WavError("cannot write " + path + ": " + std::to_string(frames) +
                       " frames are more than a WAV file holds (536870911, about 3 h 23 min)");
    const std::uint64_t bytes = frames * 4;
    ByteBuffer buffer;
    buffer.resize(static_cast<std::size_t>(bytes));
    gorblet_wav::encodeFrames(source.leftValues(), source.rightValues(), buffer.data());
    source.release();

    reset();
    fmtSize = 16;
    audioFormat = 1;
    channelCount = 2;
    sampleRate = 44100;
    bitsPerSample = 16;
    dataSize = static_cast<std::int32_t>(bytes);
    byteRate = 176400;
    blockAlign = 4;
    riffSize = static_cast<std::uint32_t>(bytes + 36);
    data = std::move(buffer);
    dataFormat = {Encoding::pcmS16, false, 2, 44100, 2};
}

void WavFileForIO::releaseData() {
    ByteBuffer().swap(data);
}

namespace {

/// Where a temporary file for `target` goes: its own folder, so that the
/// final rename never crosses file systems.
std::string folderOf(const std::string& target) {
#ifdef _WIN32
    const auto slash = target.find_last_of("/\\:");
#else
    const auto slash = target.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

#ifdef _WIN32

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string windowsReason(DWORD error) {
    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? std::string(message, length)
                                                        : "error " + std::to_string(error);
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

void writeFileAtomically(const std::string& target, std::span<const std::uint8_t> header,
                         std::span<const std::uint8_t> body) {
    const auto fail = [&](DWORD error) {
        throw WavError("cannot write " + target + ": " + windowsReason(error));
    };
    const std::wstring folder = widen(folderOf(target));
    std::wstring temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + L".gorblet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) + L".tmp";
        handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt > 100))
            fail(error);
    }
    const auto abandon = [&](DWORD error) {
        CloseHandle(handle);
        DeleteFileW(temp.c_str());
        fail(error);
    };
    for (const auto part : {header, body}) {
        const std::uint8_t* p = part.data();
        std::size_t left = part.size();
        while (left > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(handle, p, chunk, &done, nullptr) || done == 0)
                abandon(GetLastError());
            p += done;
            left -= done;
        }
    }
    if (!FlushFileBuffers(handle))
        abandon(GetLastError());
    if (!CloseHandle(handle)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        fail(error);
    }
    if (!MoveFileExW(temp.c_str(), widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        fail(error);
    }
}

#else

/// Small enough that the disk gets going early, large enough that the calls
/// cost nothing next to the copying.
constexpr std::size_t write_block_bytes = std::size_t{8} << 20;

void writeFileAtomically(const std::string& target, std::span<const std::uint8_t> header,
                         std::span<const std::uint8_t> body) {
    std::string temp = folderOf(target) + ".gorblet-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        throw WavError("cannot write " + target + ": " + reasonOf(errno));
    const auto abandon = [&](int error, bool open) {
        if (open)
            close(fd);
        unlink(temp.c_str());
        throw WavError("cannot write " + target + ": " + reasonOf(error));
    };
    // mkstemp makes the file private (0600); an output should get the same
    // permissions as any file the user creates.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        abandon(errno, true);
#ifdef __linux__
    // Room for the whole file at once: the file system lays it out in one
    // go instead of block by block as the disk catches up, and a full disk
    // shows before anything is written. Where this is not supported the
    // writes find room as usual.
    const auto total = static_cast<off_t>(header.size() + body.size());
    if (fallocate(fd, 0, 0, total) != 0 && (errno == ENOSPC || errno == EFBIG))
        abandon(errno, true);
#endif
    off_t written = 0;
    for (const auto part : {header, body}) {
        const std::uint8_t* p = part.data();
        std::size_t left = part.size();
        while (left > 0) {
            const ssize_t done = write(fd, p, std::min(left, write_block_bytes));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                abandon(done < 0 ? errno : EIO, true);
            p += done;
            left -= static_cast<std::size_t>(done);
            written += done;
#ifdef __linux__
            // The disk starts on each block while the next one is copied,
            // so the sync below waits only for the tail. Where this is not
            // supported the sync does it all.
            sync_file_range(fd, written - done, done, SYNC_FILE_RANGE_WRITE);
#endif
        }
    }
    // Without the sync a crash soon after the rename could leave an empty
    // file where the earlier output was.
    if (fdatasync(fd) != 0 && errno != EINVAL)
        abandon(errno, true);
    if (close(fd) != 0)
        abandon(errno, false);
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        abandon(errno, false);
}

#endif

} // namespace

int WavFileForIO::save() {
    if (!data.empty() && !dataFormat.isCanonical())
        throw WavError("cannot write " + path +
                       ": its audio is not 16-bit stereo at 44100 Hz (import a sample first)");
    if (data.size() / 4 > gorblet_wav::maxWritableFrames)
        throw WavError("cannot write " + path + ": more frames than a WAV file holds");
    // Always the canonical 44-byte header, whatever the fields of a file
    // that was read held: its fmt chunk may have been longer, its sizes
    // wrong.
    const auto bytes = static_cast<std::uint32_t>(data.size());
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    putLe(header + 4, bytes + 36, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe(header + 16, 16, 4);
    putLe(header + 20, 1, 2);
    putLe(header + 22, 2, 2);
    putLe(header + 24, 44100, 4);
    putLe(header + 28, 176400, 4);
    putLe(header + 32, 4, 2);
    putLe(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    putLe(header + 40, bytes, 4);
    writeFileAtomically(path, header, getData());
    return 1;
}
