// Two names share a file's key exactly when writing through one replaces
// what the other reads, whether the file is there yet or not.

#include "io/Files.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using gorblet::io::file_key;

// Both paths are relative to the scratch folder; `same` says whether their keys must be equal.
struct Case {
    const char* name;
    const char* one;
    const char* other;
    bool same;
};

// The rows with `false` matter as much: a key equal for all names would pass the others. "d/X.wav"
// against "d/x.wav" counts on a file system that tells case apart.
TEST(FileKey, NamesOfOneFileShareItsKeyMadeOrNot) {
    const Case cases[] = {
        {"the same name", "d/x.wav", "d/x.wav", true},
        {"through .", "d/x.wav", "./d/./x.wav", true},
        {"a doubled slash", "d/x.wav", "d//x.wav", true},
        {"through ..", "d/x.wav", "e/../d/x.wav", true},
        {"a link to it", "d/x.wav", "link.wav", true},
        {"a hard link", "d/x.wav", "hard.wav", true},
        {"a link to a folder", "d/x.wav", "folder/x.wav", true},
        {"not made, by a link", "d/new.wav", "dangling.wav", true},
        {"not made, by a link to a link", "d/new.wav", "chain.wav", true},
        {"not made, through a linked folder", "d/new.wav", "folder/new.wav", true},
        {"another case", "d/x.wav", "d/X.wav", false},
        {"another file", "d/x.wav", "d/y.wav", false},
        {"a link to another", "d/y.wav", "link.wav", false},
    };
    ts::ScratchFolder dir;
    const fs::path at = dir.path();
    fs::create_directories(at / "d");
    // Stays empty; it is there so that "e/../d/x.wav" has a real folder to step out of.
    fs::create_directories(at / "e");
    ts::write_file(at / "d" / "x.wav", "x");
    ts::write_file(at / "d" / "y.wav", "y");
    // A relative target is resolved from the link's own folder, so this reaches d/x.wav whatever
    // the working directory.
    fs::create_symlink("d/x.wav", at / "link.wav");
    // No path leads from one hard link to the other, so resolving names alone cannot match these
    // two.
    fs::create_hard_link(at / "d" / "x.wav", at / "hard.wav");
    fs::create_directory_symlink("d", at / "folder");
    // Nothing creates d/new.wav, so chain.wav leads through dangling.wav to a name without a file.
    fs::create_symlink("d/new.wav", at / "dangling.wav");
    fs::create_symlink("dangling.wav", at / "chain.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = (at / c.one).string();
        const std::string other = (at / c.other).string();
        EXPECT_EQ(file_key(one) == file_key(other), c.same);
    }
}

} // namespace
