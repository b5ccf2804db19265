#pragma once

// The program's files on disk: inputs read by position, scratch files that
// no death of the program can leave behind, and outputs that appear whole or
// not at all. One implementation per platform (Files_posix.cpp with
// AtomicFile_posix.cpp, Files_windows.cpp) beside a shared part (Files.cpp);
// every failure is a FileError naming the file and the reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::io {

/// The folder part of `path` with its separator, as the system writes
/// paths; empty for a name alone (the working folder). Temporary files go
/// there, beside their target, so that a rename never crosses file systems.
std::string folder_of(const std::string& path);

/// Which file a path leads to, symbolic links followed: two paths with the
/// same identity name one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file at `path`, or nothing when there is none.
std::optional<FileIdentity> identity_of(const std::string& path);

/// A key that two paths share exactly when they lead to the same file: its
/// identity where it exists, else its path made absolute and resolved as
/// far as it exists (two names of a file not made yet).
std::string file_key(const std::string& path);

/// Throws FileError when `path` holds a NUL byte, which the system would
/// take for the name's end: such a name is refused, never cut short.
void check_name(const std::string& path);

/// True when a file exists at `path` that this user may not write, as a
/// write-protected earlier output.
bool is_write_protected(const std::string& path);

/// What a path an output is to go to leads to, symbolic links followed.
enum class TargetKind {
    missing,
    regular,
    folder,
    /// A character device or a FIFO: written straight into, as it is made.
    stream,
    socket,
    block_device,
    special,
};
TargetKind target_kind(const std::string& path);

/// False when this user may not make files in `folder` (the working folder
/// when empty); true where the system cannot tell beforehand.
bool can_create_in(const std::string& folder);

/// The identity of what standard output goes to (a file, a pipe, a
/// device), as a path to the same would have it.
std::optional<FileIdentity> standard_output_identity();

/// What standard output goes to, as target_kind() would tell of a path to
/// it; missing when it is closed.
TargetKind standard_output_kind();

/// Serialises the replacing of outputs in one folder among runs of the
/// program: held while a run puts its output and the files that go with it
/// in place, so that two runs onto the same names leave the files of one of
/// them side by side. Where the folder cannot be locked (a file system
/// without locks, Windows) it does nothing.
class OutputLock {
public:
    explicit OutputLock(const std::string& folder);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    std::intptr_t handle = -1;
};

/// Writes all of `data` to standard output, which is switched to binary
/// where the system tells text from binary. Throws FileError on a failure,
/// ReaderGone when the pipe's reader has closed it (which, on POSIX, a
/// program that keeps SIGPIPE's default never sees: it ends at once).
void write_standard_output(const void* data, std::size_t n);

/// A regular file opened for reading at any position. A folder, a FIFO, a
/// device or a socket is refused when opened, without waiting on a FIFO
/// that has no writer.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    /// Takes the open file over; `other` is left closed.
    InputFile(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return name; }
    std::uint64_t size() const { return bytes; }
    FileIdentity identity() const { return id; }

    /// Reads up to `n` bytes at `pos`; fewer only at the end of the file.
    std::size_t read_at(std::uint64_t pos, void* dst, std::size_t n) const;

private:
    std::string name;
    std::intptr_t handle = -1;
    std::uint64_t bytes = 0;
    FileIdentity id;
};

/// A temporary file for the program's own use, gone once it is destroyed
/// and after any death of the program, SIGKILL and power loss included: on
/// Linux an unnamed file, elsewhere one removed as soon as it is open (POSIX)
/// or deleted on close (Windows). It grows by appending and is read by
/// position.
class ScratchFile {
public:
    /// Made in `folder` (the working folder when empty), so that it is on
    /// the file system the caller expects room on.
    explicit ScratchFile(const std::string& folder);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void append(const void* data, std::size_t n);
    std::size_t read_at(std::uint64_t pos, void* dst, std::size_t n) const;
    std::uint64_t size() const { return bytes; }

private:
    std::string folder;
    std::intptr_t handle = -1;
    std::uint64_t bytes = 0;
};

/// An output file that appears whole or not at all. The bytes go to a
/// temporary file in the target's folder (on Linux an unnamed one, which no
/// death of the program can leave behind; elsewhere a hidden
/// ".gorblet-..." file, removed also when SIGINT, SIGTERM, SIGHUP or SIGQUIT
/// end the program). commit() flushes it to disk and renames it over the
/// target, so an earlier file there is replaced only by a complete new one;
/// a symbolic link there is followed (POSIX), the file it leads to replaced.
/// Destroyed without commit(), it leaves no trace and the earlier file as it
/// was. A write-protected target is refused when the object is made.
///
/// A target that is a character device or a FIFO (or a link to one) is
/// written straight into instead, as cp does: it receives the bytes as they
/// are made, and commit() only closes it.
class AtomicFile {
public:
    struct Options {
        /// Flush to disk before the rename. Without it the replacement is
        /// still atomic, but a power loss soon after may lose the new file.
        bool sync = true;
        /// The size the file will have, when known: room for it is taken at
        /// once, so a full disk shows before any audio is written.
        std::uint64_t expected_bytes = 0;
    };

    AtomicFile(const std::string& target, const Options& options);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const void* data, std::size_t n);
    /// finish(), then the rename: the file alone, as a FileSet of one.
    void commit();
    /// Flushes every byte to disk and closes the file to writing; a FileSet
    /// then puts it in place. A failure throws FileError and leaves nothing.
    void finish();
    const std::string& target() const { return target_path; }
    /// True when the bytes go straight to a device or FIFO, which takes
    /// them in order only.
    bool streams() const { return direct; }
#ifndef _WIN32
    /// Reads and writes at any position, for a library that writes and seeks
    /// in the file on its own (libsndfile's FLAC encoder) instead of
    /// write(); fewer bytes than asked are read only at the end. Throw
    /// FileError naming the target; the file stays this object's, to commit
    /// or to abandon.
    std::size_t read_at(std::uint64_t pos, void* dst, std::size_t n) const;
    void write_at(std::uint64_t pos, const void* data, std::size_t n);
#endif

private:
    friend class FileSet;
    /// Gives the finished file the temporary name it is renamed from; the
    /// last step that can fail for a reason of its own (a close on a network
    /// file system, say). Called with the ending signals held.
    void name_for_rename();
    /// The rename over the target.
    void put_in_place();
    void abandon() noexcept;
    /// abandon(), then a FileError naming the target and the system's
    /// `error` (errno, or GetLastError() on Windows).
    [[noreturn]] void fail(unsigned long error);

    std::string target_path;
    /// Where the rename goes: the target, or the file a link there leads to.
    std::string place_path;
    Options options;
    std::intptr_t handle = -1;
    std::string temp_path; // empty while the file has no name
    int slot = -1;         // where the signal handlers find temp_path
    std::uint64_t written = 0;
    std::uint64_t started = 0; // bytes handed to the disk so far
    bool committed = false;
    bool finished = false;
    bool direct = false;
};

/// The files of one run, put in place as a set or not at all. commit()
/// first finishes every file (each flushed to disk in full), then names
/// them all, and only then renames them over their targets one after the
/// other, with SIGINT, SIGTERM, SIGHUP and SIGQUIT held back until the last
/// rename (io/SignalCleanup.h). A failure up to the first rename replaces
/// nothing and leaves no temporary file. What the set cannot promise: a
/// SIGKILL or a power loss between two renames leaves the files renamed so
/// far new beside the others' earlier versions. The files stay their
/// owners'; a FileSet only points at them.
class FileSet {
public:
    void add(AtomicFile& file) { files.push_back(&file); }
    void commit();

private:
    std::vector<AtomicFile*> files;
};

} // namespace gorblet::io
