/*
 * Gives the tests scratch folders, whole-file reads and writes, sorted listings and the source
 * tree's path. The byte versions go through the string ones, so both open files in binary mode and
 * report failures alike. A failed read or write throws, while a failed removal of a scratch folder
 * is passed over.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

ScratchFolder::ScratchFolder() {
#ifdef _WIN32
    // The process id keeps test processes apart and the counter the folders of one process.
    // create_directory returns false for a folder that already exists, and the loop then tries the
    // next number.
    static unsigned counter = 0;
    for (;;) {
        folder = std::filesystem::temp_directory_path() /
                 ("gorblet-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(counter++));
        if (std::filesystem::create_directory(folder))
            break;
    }
#else
    // mkdtemp writes the name it chose over the X's, so the string must be writable and is stored
    // only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "gorblet-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder = pattern;
#endif
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test process.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // In one piece: a character at a time takes most of a second for the
    // bundled recording in a sanitizer build, and every test process reads it.
    std::ostringstream text;
    // For an empty file this sets the fail bit of `text`, not of `in`, so the result is an empty
    // string.
    text << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + path.string());
    return std::move(text).str();
}

Bytes read_bytes(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> list_dir(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path source_dir() {
    const char* dir = std::getenv("GORBLET_SOURCE_DIR");
    return dir != nullptr ? dir : GORBLET_SOURCE_DIR_FALLBACK;
}

} // namespace testsupport
