#pragma once

// The WAV tests' fixture: a scratch folder of their own for every test.

#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wavtest {

class ScratchDir : public ::testing::Test {
protected:
    /// Writes `bytes` to `name` in the folder and gives its path.
    std::string put(const std::string& name, const testsupport::Bytes& bytes) const {
        testsupport::write_bytes(dir.path() / name, bytes);
        return dir / name;
    }
    std::vector<std::string> entries() const { return testsupport::list_dir(dir.path()); }

    testsupport::ScratchFolder dir;
};

} // namespace wavtest
