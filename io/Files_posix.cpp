// Files on POSIX systems: what a path leads to, the lock on an output's
// folder, standard output, inputs read by position and scratch files that
// have no name. Outputs are AtomicFile_posix.cpp's.

#include "io/Files.h"

#include "io/Descriptors_posix.h"
#include "io/FileError.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gorblet::io {

// The slash stays in the result, so a file name can be joined on directly: "out/a.wav" gives
// "out/", "/a.wav" gives "/" and "a.wav" gives an empty string.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- Identity and permissions ---------------------------------------------

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link and its target give the same pair. A failure of another kind,
    // such as a folder that may not be searched, gives nothing too.
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

bool is_write_protected(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // AT_EACCESS asks for the effective user, the one a real open is judged by. Just EACCES
    // counts, so a read-only file system (EROFS) gives false.
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

namespace {

// Shared by target_kind and standard_output_kind, so that a path and an open descriptor to the
// same thing are classed alike.
TargetKind kind_of(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return TargetKind::regular;
    if (S_ISDIR(info.st_mode))
        return TargetKind::folder;
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))
        return TargetKind::stream;
    if (S_ISSOCK(info.st_mode))
        return TargetKind::socket;
    return S_ISBLK(info.st_mode) ? TargetKind::block_device : TargetKind::special;
}

} // namespace

TargetKind target_kind(const std::string& path) {
    struct stat info {};
    // A link that leads nowhere fails stat as well and so counts as missing.
    return stat(path.c_str(), &info) != 0 ? TargetKind::missing : kind_of(info);
}

TargetKind standard_output_kind() {
    struct stat info {};
    return fstat(STDOUT_FILENO, &info) != 0 ? TargetKind::missing : kind_of(info);
}

bool can_create_in(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    // Making a file takes both write and search permission on the folder. Only EACCES is a no: a
    // folder that does not exist fails with ENOENT and returns true.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 || errno != EACCES;
}

std::optional<FileIdentity> standard_output_identity() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

OutputLock::OutputLock(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // handle stays -1, which the destructor takes as nothing to release.
    if (fd < 0)
        return;
    // flock on a folder is advisory and lives with the descriptor: a run
    // that dies lets go of it at once.
    while (flock(fd, LOCK_EX) != 0) {
        // A signal during the wait is no refusal, so the lock is asked for again. Another error
        // gives it up and leaves handle at -1.
        if (errno != EINTR) {
            close(fd);
            return;
        }
    }
    handle = fd;
}

OutputLock::~OutputLock() {
    if (handle >= 0)
        close(fd_of(handle));
}

void write_standard_output(const void* data, std::size_t n) {
    int error = 0;
    if (!write_all(STDOUT_FILENO, data, n, error)) {
        if (error == EPIPE)
            throw ReaderGone("cannot write to standard output: " + reason(error));
        throw FileError("cannot write to standard output: " + reason(error));
    }
}

// ---- InputFile --------------------------------------------------------------

InputFile::InputFile(const std::string& path) : name(path) {
    check_name(path);
    // Without O_NONBLOCK a FIFO would keep the open waiting for a writer
    // forever; a regular file reads the same either way.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("cannot open " + path + ": " + reason(errno));
    // Looks at the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Kept first, because close may change errno.
        const int error = errno;
        close(fd);
        throw FileError("cannot open " + path + ": " + reason(error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        if (S_ISDIR(info.st_mode))
            throw FileError("cannot open " + path + ": " + reason(EISDIR));
        const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                                                    : "a special file";
        throw FileError("cannot open " + path + ": not a regular file (" + kind + ")");
    }
    // Stored once the checks have passed. A constructor that throws runs no destructor, so the
    // branches above close fd themselves.
    handle = fd;
    bytes = static_cast<std::uint64_t>(info.st_size);
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// ---- ScratchFile ------------------------------------------------------------

ScratchFile::ScratchFile(const std::string& in_folder) : folder(in_folder) {
    check_name(folder);
    // make_named_temp joins the strings as they are: without the slash "/tmp" would give a file
    // "/tmp.gorblet-..." beside the folder instead of one inside it.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    int fd = -1;
#ifdef __linux__
    // O_TMPFILE makes a file without a name. Where the file system does not support it the open
    // fails, and the named way below takes over.
    fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string path;
        {
            // Held from making the name to unlinking it, since a signal that ended the program in
            // between would leave the file behind.
            const SignalsHeld held;
            fd = make_named_temp(folder, path);
            // Nameless from the start: nothing to clean up after a death.
            if (fd >= 0)
                unlink(path.c_str());
        }
        if (fd < 0)
            throw FileError("cannot make a temporary file in " +
                            (folder.empty() ? std::string("the working folder") : folder) + ": " +
                            reason(errno));
    }
    handle = fd;
}

void ScratchFile::append(const void* data, std::size_t n) {
    int error = 0;
    // Reads go through pread, which leaves the descriptor's offset alone, so writing at that
    // offset keeps appending.
    if (!write_all(fd_of(handle), data, n, error))
        throw FileError("cannot write a temporary file in " +
                        (folder.empty() ? std::string("the working folder") : folder) + ": " +
                        reason(error));
    bytes += n;
}

} // namespace gorblet::io
