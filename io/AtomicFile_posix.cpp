// Outputs on POSIX systems that appear whole or not at all: written into a
// temporary beside the target (one of Linux's unnamed files where the kernel
// and the file system offer them) and renamed over it, with the names the
// signal handlers remove on the way.

#include "io/Files.h"

#include "io/Descriptors_posix.h"
#include "io/FileError.h"
#include "io/Handles.h"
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gorblet::io {

namespace {

#ifdef __linux__
/// Unnamed files can be given a name later only through /proc, which a
/// chroot or a container may lack; without it they are of no use here.
bool can_name_unnamed_files() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}
#endif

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
    return read_handle(handle, pos, dst, n, "cannot write " + target_path);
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
