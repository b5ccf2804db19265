// Files on POSIX systems, with Linux's unnamed temporary files where the
// kernel and the file system offer them. One job, the platform's side of
// io/Files.h, kept whole so that its descriptors and signal slots are read in
// one place.

#include "io/Files.h"

#include "io/FileError.h"
#include "io/SignalCleanup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gorblet::io {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

/// Writes all of `data` at `pos`, or where the file stands for a negative
/// `pos`.
bool write_all(int fd, const void* data, std::size_t n, int& error, off_t pos = -1) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t done = pos < 0 ? ::write(fd, p, n) : pwrite(fd, p, n, pos);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error = done < 0 ? errno : EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
        if (pos >= 0)
            pos += done;
    }
    return true;
}

std::size_t read_fully(int fd, std::uint64_t pos, void* dst, std::size_t n, int& error) {
    auto* p = static_cast<unsigned char*>(dst);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t done = pread(fd, p + got, n - got, static_cast<off_t>(pos + got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            error = errno;
            return SIZE_MAX;
        }
        if (done == 0)
            break;
        got += static_cast<std::size_t>(done);
    }
    return got;
}

#ifdef __linux__
/// Unnamed files can be given a name later only through /proc, which a
/// chroot or a container may lack; without it they are of no use here.
bool can_name_unnamed_files() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}
#endif

/// A file made by mkstemp in `folder`, or -1 with errno set.
int make_named_temp(const std::string& folder, std::string& path) {
    path = folder + ".gorblet-XXXXXX";
    return mkstemp(path.data());
}

// ---- Temporary names the signal handlers remove --------------------------
//
// A named temporary file exists only while an output is written without
// O_TMPFILE, or for the moment between giving an unnamed one its name and
// renaming it over the target. The handlers of the signals that end a run
// from outside remove every such name (io/SignalCleanup.h) and then let the
// signal end the program as usual. Names live in fixed static storage: a
// handler may touch nothing else.

constexpr int slot_count = 4;
constexpr std::size_t slot_bytes = PATH_MAX + 32;

struct Slot {
    char path[slot_bytes];
    volatile std::sig_atomic_t named;
    bool taken;
};
Slot slots[slot_count];

std::mutex slot_lock;
int live_slots = 0;

void remove_temporaries() {
    for (Slot& s : slots)
        if (s.named)
            unlink(s.path);
}

/// Blocks the cleaned signals for a scope, so that a name and its slot come
/// and go together.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = cleanup_signals();
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old;
};

int take_slot() {
    const std::lock_guard lock(slot_lock);
    for (int i = 0; i < slot_count; ++i) {
        if (!slots[i].taken) {
            slots[i].taken = true;
            slots[i].named = 0;
            if (live_slots++ == 0)
                add_signal_cleanup(remove_temporaries);
            return i;
        }
    }
    return -1; // more outputs at once than slots: still written, just not cleaned on a signal
}

void release_slot(int i) {
    if (i < 0)
        return;
    const std::lock_guard lock(slot_lock);
    slots[i].named = 0;
    slots[i].taken = false;
    if (--live_slots == 0)
        remove_signal_cleanup(remove_temporaries);
}

/// Records `path` for the handlers; call with the signals held. A path too
/// long for a slot is simply not cleaned on a signal.
void name_slot(int i, const std::string& path) {
    if (i < 0 || path.size() >= slot_bytes)
        return;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].named = 1;
}

void unname_slot(int i) {
    if (i >= 0)
        slots[i].named = 0;
}

/// Where a symbolic link at `target` leads, so that the rename replaces the
/// file it names and never the link (a user's link, or /dev/stdout while
/// standard output is a file); `target` itself for anything else.
std::string through_links(const std::string& target) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return target;
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr)
        return target; // a link to nothing yet: made where the link is
    std::string path = resolved;
    std::free(resolved);
    return path;
}

/// A name no other file has yet, for a moment only.
std::string fresh_name(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".gorblet-%ld-%lx-%u", static_cast<long>(getpid()),
                  static_cast<unsigned long>(now.tv_nsec), counter++);
    return folder + suffix;
}

} // namespace

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- Identity and permissions ---------------------------------------------

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

bool is_write_protected(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

namespace {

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
    return stat(path.c_str(), &info) != 0 ? TargetKind::missing : kind_of(info);
}

TargetKind standard_output_kind() {
    struct stat info {};
    return fstat(STDOUT_FILENO, &info) != 0 ? TargetKind::missing : kind_of(info);
}

bool can_create_in(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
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
    if (fd < 0)
        return;
    // flock on a folder is advisory and lives with the descriptor: a run
    // that dies lets go of it at once.
    while (flock(fd, LOCK_EX) != 0) {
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
    struct stat info {};
    if (fstat(fd, &info) != 0) {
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
    handle = fd;
    bytes = static_cast<std::uint64_t>(info.st_size);
    id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

InputFile::~InputFile() {
    if (handle >= 0)
        close(fd_of(handle));
}

InputFile::InputFile(InputFile&& other) noexcept
    : name(std::move(other.name)), handle(std::exchange(other.handle, -1)), bytes(other.bytes),
      id(other.id) {}

std::size_t InputFile::read_at(std::uint64_t pos, void* dst, std::size_t n) const {
    if (pos >= bytes || n == 0)
        return 0;
    int error = 0;
    const std::size_t got = read_fully(fd_of(handle), pos, dst, n, error);
    if (got == SIZE_MAX)
        throw FileError("cannot read " + name + ": " + reason(error));
    return got;
}

// ---- ScratchFile ------------------------------------------------------------

ScratchFile::ScratchFile(const std::string& in_folder) : folder(in_folder) {
    check_name(folder);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    int fd = -1;
#ifdef __linux__
    fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string path;
        {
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

ScratchFile::~ScratchFile() {
    if (handle >= 0)
        close(fd_of(handle));
}

void ScratchFile::append(const void* data, std::size_t n) {
    int error = 0;
    if (!write_all(fd_of(handle), data, n, error))
        throw FileError("cannot write a temporary file in " +
                        (folder.empty() ? std::string("the working folder") : folder) + ": " +
                        reason(error));
    bytes += n;
}

std::size_t ScratchFile::read_at(std::uint64_t pos, void* dst, std::size_t n) const {
    int error = 0;
    const std::size_t got = read_fully(fd_of(handle), pos, dst, n, error);
    if (got == SIZE_MAX)
        throw FileError("cannot read a temporary file: " + reason(error));
    return got;
}

// ---- AtomicFile -------------------------------------------------------------

namespace {

/// Small enough that the disk gets going early, large enough that the calls
/// cost nothing next to the copying.
constexpr std::uint64_t start_block_bytes = std::uint64_t{8} << 20;

} // namespace

AtomicFile::AtomicFile(const std::string& target, const Options& opts)
    : target_path(target), options(opts) {
    check_name(target);
    // As cp does: a file the user may not write is not replaced behind its
    // back just because the folder allows a rename.
    if (is_write_protected(target))
        throw FileError("cannot write " + target + ": " + target + " is write-protected");
    if (target_kind(target) == TargetKind::stream) {
        // A device or FIFO is the user's own, never to be replaced by a
        // regular file; it takes the bytes as they come. Opening a FIFO
        // waits for its reader, as cp and sox do.
        int fd = -1;
        do
            fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw FileError("cannot write " + target + ": " + reason(errno));
        handle = fd;
        direct = true;
        return;
    }
    place_path = through_links(target);
    const std::string folder = folder_of(place_path);
    slot = take_slot();
    int fd = -1;
#ifdef __linux__
    if (can_name_unnamed_files())
        fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        const SignalsHeld held;
        fd = make_named_temp(folder, temp_path);
        if (fd >= 0) {
            name_slot(slot, temp_path);
        } else {
            temp_path.clear();
        }
    }
    if (fd < 0) {
        const int error = errno;
        release_slot(slot);
        slot = -1;
        throw FileError("cannot write " + target + ": " + reason(error));
    }
    handle = fd;
    if (!temp_path.empty()) {
        // mkstemp makes the file private (0600); an output should get the
        // same permissions as any file the user creates.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) {
            const int error = errno;
            fail(static_cast<unsigned long>(error));
        }
    }
#ifdef __linux__
    // Room for the whole file at once: the file system lays it out in one
    // go, and a full disk shows before anything is written. Where this is
    // not supported the writes find room as usual.
    if (options.expected_bytes > 0 &&
        fallocate(fd, 0, 0, static_cast<off_t>(options.expected_bytes)) != 0 &&
        (errno == ENOSPC || errno == EFBIG)) {
        const int error = errno;
        fail(static_cast<unsigned long>(error));
    }
#endif
}

AtomicFile::~AtomicFile() {
    if (!committed)
        abandon();
}

void AtomicFile::abandon() noexcept {
    if (handle >= 0)
        close(fd_of(handle));
    handle = -1;
    {
        const SignalsHeld held;
        if (!temp_path.empty())
            unlink(temp_path.c_str());
        unname_slot(slot);
    }
    temp_path.clear();
    release_slot(slot);
    slot = -1;
}

void AtomicFile::fail(unsigned long error) {
    abandon();
    throw FileError("cannot write " + target_path + ": " + reason(static_cast<int>(error)));
}

void AtomicFile::write(const void* data, std::size_t n) {
    // A whole file handed over in one call (the session's save) goes in
    // blocks too: otherwise the disk starts only once all of it is copied,
    // and the flush waits for every byte.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, start_block_bytes));
        int error = 0;
        if (!write_all(fd_of(handle), bytes, part, error)) {
            fail(static_cast<unsigned long>(error));
        }
        written += part;
        bytes += part;
        n -= part;
#ifdef __linux__
        // The disk starts on each block while the next one is made, so the
        // flush at the end waits only for the tail.
        if (options.sync && !direct && written - started >= start_block_bytes) {
            sync_file_range(fd_of(handle), static_cast<off_t>(started),
                            static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
            started = written;
        }
#endif
    }
}

std::size_t AtomicFile::read_at(std::uint64_t pos, void* dst, std::size_t n) const {
    int error = 0;
    const std::size_t got = read_fully(fd_of(handle), pos, dst, n, error);
    if (got == SIZE_MAX)
        throw FileError("cannot write " + target_path + ": " + reason(error));
    return got;
}

void AtomicFile::write_at(std::uint64_t pos, const void* data, std::size_t n) {
    int error = 0;
    if (!write_all(fd_of(handle), data, n, error, static_cast<off_t>(pos)))
        throw FileError("cannot write " + target_path + ": " + reason(error));
}

void AtomicFile::finish() {
    if (finished)
        return;
    const int fd = fd_of(handle);
    if (direct) {
        const int closed = close(fd);
        handle = -1;
        if (closed != 0)
            fail(static_cast<unsigned long>(errno));
        finished = committed = true;
        return;
    }
#ifdef __linux__
    // Room taken up front that the writes did not fill is given back.
    if (options.expected_bytes > written && ftruncate(fd, static_cast<off_t>(written)) != 0)
        fail(static_cast<unsigned long>(errno));
#endif
    // Without the flush a crash soon after the rename could leave an empty
    // file where the earlier output was.
    if (options.sync && fdatasync(fd) != 0 && errno != EINVAL)
        fail(static_cast<unsigned long>(errno));
    finished = true;
}

void AtomicFile::name_for_rename() {
    if (direct)
        return;
    const int fd = fd_of(handle);
    if (temp_path.empty()) {
        // An unnamed file gets a name only now, complete, and keeps it only
        // for as long as the rename takes.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        const std::string folder = folder_of(place_path);
        for (int attempt = 0;; ++attempt) {
            const std::string name = fresh_name(folder);
            const SignalsHeld held;
            if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_path = name;
                name_slot(slot, temp_path);
                break;
            }
            if (errno != EEXIST || attempt > 100)
                fail(static_cast<unsigned long>(errno));
        }
    }
    const int closed = close(fd);
    handle = -1;
    if (closed != 0)
        fail(static_cast<unsigned long>(errno));
}

void AtomicFile::put_in_place() {
    if (direct)
        return;
    {
        const SignalsHeld held;
        if (std::rename(temp_path.c_str(), place_path.c_str()) != 0) {
            const int error = errno;
            fail(static_cast<unsigned long>(error));
        }
        unname_slot(slot);
    }
    temp_path.clear();
    committed = true;
    release_slot(slot);
    slot = -1;
}

} // namespace gorblet::io
