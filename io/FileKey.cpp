#include "io/FileError.h"
#include "io/Files.h"

#include <filesystem>
#include <system_error>

namespace gorblet::io {

std::string file_key(const std::string& path) {
    if (const auto id = identity_of(path))
        return "file " + std::to_string(id->device) + ":" + std::to_string(id->inode);
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path whole = fs::absolute(path, error);
    // A link to a file not made yet names the file it will lead to, as
    // writing through it makes that one; 40 links are as many as the system
    // follows.
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(whole, error)); ++links) {
        const fs::path to = fs::read_symlink(whole, error);
        if (error)
            break;
        whole = to.is_absolute() ? to : whole.parent_path() / to;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(whole, error);
    return "path " + (error ? whole.lexically_normal() : resolved).string();
}

void check_name(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        return;
    // Written as the messages show any control character.
    std::string shown;
    for (const char c : path)
        shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
    throw FileError(shown + ": a file name cannot hold a NUL byte");
}

} // namespace gorblet::io
