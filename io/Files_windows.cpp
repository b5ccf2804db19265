// Files on Windows: handles opened by wide path, reads at an offset, scratch
// files deleted on close and outputs moved over their target. The parts
// alike on every platform are Files.cpp's.

#include "io/Files.h"

#include "io/FileError.h"
#include "io/Handles.h"
#include "io/WindowsApi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace gorblet::io {

namespace {

// An INVALID_HANDLE_VALUE carried this way is -1, so the shared destructors' test against -1 holds
// on Windows too.
HANDLE handle_of(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

std::intptr_t raw(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}

/// Paths are in the ANSI code page, as the C library's fopen takes them.
std::wstring widen(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text returns before it.
    if (text.empty())
        return {};
    // The first call just measures. The length is passed explicitly, so no closing NUL is counted
    // and the string's size is that of the text alone.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string reason(DWORD error) {
    switch (error) {
    // The same words as on other systems for what users meet most.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    default:
        break;
    }
    // FormatMessageA allocates the buffer and stores its address through the cast pointer, so the
    // text is copied into a string before LocalFree. Without a system text the number stands in
    // for it.
    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? std::string(message, length)
                                                        : "error " + std::to_string(error);
    LocalFree(message);
    // System messages end in a full stop and a line break, which would split the one-line error: a
    // text ending in ".\r\n" loses those three characters.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

bool write_all(HANDLE h, const void* data, std::size_t n, DWORD& error) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB, if
        // each call writes its whole piece, takes two of 1 GiB and one of 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD done = 0;
        // Zero bytes written ends the loop as a failure, since going on would make no progress.
        if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) {
            error = GetLastError();
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

/// Reads at `pos` without moving a shared file pointer; SIZE_MAX on an error.
std::size_t read_fully(HANDLE h, std::uint64_t pos, void* dst, std::size_t n, DWORD& error) {
    auto* p = static_cast<unsigned char*>(dst);
    std::size_t got = 0;
    while (got < n) {
        OVERLAPPED at{};
        const std::uint64_t where = pos + got;
        // The position is split into two 32-bit halves: 5 GiB is 0x140000000, so Offset gets
        // 0x40000000 and OffsetHigh gets 1.
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
        DWORD done = 0;
        if (!ReadFile(h, p + got, chunk, &done, &at)) {
            const DWORD e = GetLastError();
            // With an offset given, a read at the end fails with this code instead of succeeding
            // with zero bytes. Both ways stop the loop and return what was read so far.
            if (e == ERROR_HANDLE_EOF)
                break;
            error = e;
            return SIZE_MAX;
        }
        if (done == 0)
            break;
        got += done;
    }
    return got;
}

// The process id keeps running programs apart, the tick count a later process given the same id,
// and the counter two calls within one tick. The counter is atomic so that threads draw different
// numbers. Callers still open with CREATE_NEW, which refuses a name already taken.
std::wstring fresh_name(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    return widen(folder) + L".gorblet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++) + L".tmp";
}

} // namespace

std::size_t read_some(std::intptr_t handle, std::uint64_t pos, void* dst, std::size_t n,
                      unsigned long& error) {
    DWORD code = 0;
    const std::size_t got = read_fully(handle_of(handle), pos, dst, n, code);
    error = code;
    return got;
}

std::string reason_for(unsigned long error) {
    return reason(static_cast<DWORD>(error));
}

void close_handle(std::intptr_t handle) {
    CloseHandle(handle_of(handle));
}

std::string folder_of(const std::string& path) {
    // A colon ends the folder part as well, so "C:a.wav" gives "C:", the current folder of that
    // drive, and not an empty string.
    const auto slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    // Asking for no access rights is enough to query the file and works where reading would be
    // refused. FILE_FLAG_BACKUP_SEMANTICS is needed for a folder to open at all.
    const HANDLE h =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    // The file index comes in two 32-bit halves: a high part of 2 and a low part of 5 give
    // 0x200000005.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool is_write_protected(const std::string& path) {
    // Looks at the read-only attribute alone, not at access lists. A folder is left out, as the
    // attribute does not stop files being made in it.
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TargetKind target_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return TargetKind::missing;
    // The attributes tested here set folders apart from the rest, so whatever else exists counts
    // as regular.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TargetKind::folder : TargetKind::regular;
}

bool can_create_in(const std::string&) {
    // Windows' access lists say only when the file is made.
    return true;
}

std::optional<FileIdentity> standard_output_identity() {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info{};
    // Just a disk file has an index to compare, so a pipe or a console gives nothing. The handle
    // is null when the process has no standard output.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

TargetKind standard_output_kind() {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return TargetKind::missing;
    // A console and a pipe both take bytes in order, so both count as a stream.
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        return TargetKind::regular;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        return TargetKind::stream;
    default:
        return TargetKind::special;
    }
}

// Not locked on Windows: MoveFileEx has no lock to take beside it.
OutputLock::OutputLock(const std::string&) {}
OutputLock::~OutputLock() = default;

void write_standard_output(const void* data, std::size_t n) {
    // Binary from the first byte: the C library would turn every 0x0A of
    // the audio into 0x0D 0x0A.
    static const bool binary = (_setmode(_fileno(stdout), _O_BINARY), true);
    (void)binary;
    // Text still in the C library's buffer goes out first, because write_all writes to the handle
    // directly and would overtake it.
    std::fflush(stdout);
    DWORD error = 0;
    if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), data, n, error)) {
        // A pipe whose reader has closed it, or is closing it.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
            throw ReaderGone("cannot write to standard output: " + reason(error));
        throw FileError("cannot write to standard output: " + reason(error));
    }
}

InputFile::InputFile(const std::string& path) : name(path) {
    check_name(path);
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it can be refused below by name and
    // not as "Permission denied". Without FILE_SHARE_DELETE, others cannot delete or rename the
    // file while it is open.
    const HANDLE h =
        CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError("cannot open " + path + ": " + reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        // Taken before CloseHandle, which may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(h);
        throw FileError("cannot open " + path + ": " + reason(error));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        throw FileError("cannot open " + path + ": Is a directory");
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw FileError("cannot open " + path + ": not a regular file");
    }
    // From here the destructor closes the handle. The failures above close it themselves, since a
    // constructor that throws runs no destructor.
    handle = raw(h);
    bytes = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

ScratchFile::ScratchFile(const std::string& in_folder) : folder(in_folder) {
    check_name(folder);
    // Either separator is accepted at the end; without one, fresh_name would run the folder's name
    // into the file's.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '\\';
    HANDLE h = INVALID_HANDLE_VALUE;
    // A name already taken is the one failure that leads to another try, under a new name.
    // Attempts 0 to 100 may fail that way; a failure at attempt 101 throws, so the loop cannot run
    // forever.
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
        // FILE_FLAG_DELETE_ON_CLOSE has the system remove the file when the handle closes, also
        // when the process dies. The share mode of 0 keeps others from opening it.
        h = CreateFileW(
            fresh_name(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        const DWORD error = GetLastError();
        if (h == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt > 100))
            throw FileError("cannot make a temporary file in " +
                            (folder.empty() ? std::string("the working folder") : folder) + ": " +
                            reason(error));
    }
    handle = raw(h);
}

void ScratchFile::append(const void* data, std::size_t n) {
    DWORD error = 0;
    LARGE_INTEGER end{};
    // A ReadFile with an offset moves the file pointer of such a handle, so every append first
    // goes back to the end as bytes records it.
    end.QuadPart = static_cast<LONGLONG>(bytes);
    if (!SetFilePointerEx(handle_of(handle), end, nullptr, FILE_BEGIN) ||
        !write_all(handle_of(handle), data, n, error))
        throw FileError("cannot write a temporary file in " +
                        (folder.empty() ? std::string("the working folder") : folder) + ": " +
                        reason(error != 0 ? error : GetLastError()));
    // Raised after a whole write only, so what a failed append left behind is not counted, and a
    // later append starts over it.
    bytes += n;
}

AtomicFile::AtomicFile(const std::string& target, const Options& opts)
    : target_path(target), options(opts) {
    check_name(target);
    // Asked up front, because the bytes go to another name and the attribute would otherwise show
    // at the final move, after all the work.
    if (is_write_protected(target))
        throw FileError("cannot write " + target + ": " + target + " is write-protected");
    const std::string folder = folder_of(target);
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = fresh_name(folder);
        // The attributes go along with the rename, so unlike a scratch file this one is not marked
        // hidden or temporary.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        const DWORD error = GetLastError();
        if (h == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt > 100))
            throw FileError("cannot write " + target + ": " + reason(error));
    }
    handle = raw(h);
    // Kept wide in a narrow string's bytes: only this file reads it back.
    temp_path.assign(reinterpret_cast<const char*>(temp.c_str()),
                     (temp.size() + 1) * sizeof(wchar_t));
}

AtomicFile::~AtomicFile() {
    if (!committed)
        abandon();
}

// Can run more than once, as it does when fail() is followed by the destructor: the handle and the
// name are reset, so a second run finds nothing to do. The close comes before the delete, because
// a file opened without sharing cannot be deleted while it is open.
void AtomicFile::abandon() noexcept {
    if (handle != -1 && handle_of(handle) != INVALID_HANDLE_VALUE)
        CloseHandle(handle_of(handle));
    handle = -1;
    if (!temp_path.empty())
        DeleteFileW(reinterpret_cast<const wchar_t*>(temp_path.data()));
    temp_path.clear();
}

// The error arrives as a value read beforehand, since the calls in abandon() may change the last
// error.
void AtomicFile::fail(unsigned long error) {
    abandon();
    throw FileError("cannot write " + target_path + ": " + reason(static_cast<DWORD>(error)));
}

void AtomicFile::write(const void* data, std::size_t n) {
    DWORD error = 0;
    if (!write_all(handle_of(handle), data, n, error)) {
        fail(error);
    }
    written += n;
}

void AtomicFile::finish() {
    // commit() calls this even when the owner has finished the file already; a second pass would
    // flush and close a handle that is gone.
    if (finished)
        return;
    // The flush needs the open handle, so it comes before the close.
    if (options.sync && !FlushFileBuffers(handle_of(handle)))
        fail(GetLastError());
    const BOOL closed = CloseHandle(handle_of(handle));
    // Reset before the result is tested, so that abandon() does not close the same handle again.
    handle = -1;
    if (!closed)
        fail(GetLastError());
    finished = true;
}

// The temporary file has had its name from the start.
void AtomicFile::name_for_rename() {}

void AtomicFile::put_in_place() {
    // temp_path holds wide characters with their closing NUL, so its bytes can be passed on as a C
    // string: a name of 20 characters takes 42 bytes.
    const auto* temp = reinterpret_cast<const wchar_t*>(temp_path.data());
    if (!MoveFileExW(temp, widen(target_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING |
                         (options.sync ? MOVEFILE_WRITE_THROUGH : DWORD{0}))) {
        // Read before abandon(), whose delete may change it.
        const DWORD error = GetLastError();
        abandon();
        // Windows calls a folder in the way "access denied"; the folder is
        // what the user needs to hear about.
        const DWORD attributes = GetFileAttributesW(widen(target_path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw FileError("cannot write " + target_path + ": Is a directory");
        fail(error);
    }
    // The temporary name no longer exists after the move, and committed keeps the destructor from
    // abandoning the file.
    temp_path.clear();
    committed = true;
}

} // namespace gorblet::io
