/*
 * Runs shell commands and hands back what they print, so that a test can hold a file against an
 * outside tool's reading of it. The two file readers quote the path, drop the tool's error output
 * and share one pipe reader. The exit status counts only when probing for commands; elsewhere a
 * failure shows as empty or missing output.
 */
#include "tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
// The tools are not there (have_tools() says so), but the tests that ask
// for them are built all the same.
#define popen _popen
#define pclose _pclose
#endif

namespace testsupport {

// "sox soxi" becomes one shell line, true && command -v sox ... && command -v soxi ..., which
// succeeds only if both are found. The leading "true" lets an empty list pass.
bool have_tools(const std::string& commands) {
    std::string test = "true";
    for (std::size_t at = 0; at < commands.size();) {
        // After the last name find() gives npos, which min() caps at the length. Doubled blanks
        // give an empty name, which is skipped.
        const std::size_t end = std::min(commands.find(' ', at), commands.size());
        if (end > at)
            test += " && command -v " + commands.substr(at, end - at) + " >/dev/null 2>&1";
        at = end + 1;
    }
    return std::system(test.c_str()) == 0;
}

std::string output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char buffer[65536];
    // Appending by count keeps zero bytes, which raw audio is full of.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string quoted(const std::filesystem::path& path) {
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

std::map<std::string, std::string> soxi(const std::filesystem::path& file) {
    std::map<std::string, std::string> fields;
    const std::string text = output_of("soxi " + quoted(file) + " 2>/dev/null");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        // The first colon splits the line, so a value such as 00:00:01.00 keeps its own colons.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            name.erase(name.find_last_not_of(' ') + 1);
            fields[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = end + 1;
    }
    return fields;
}

std::string raw_values(const std::filesystem::path& file) {
    return output_of("sox " + quoted(file) + " -t raw - 2>/dev/null");
}

} // namespace testsupport
