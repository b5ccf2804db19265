#pragma once

// Names for the cases of a parameterised test (TEST_P), made from the
// description each case carries.

#include <string>

namespace testsupport {

/// A name for one case of a parameterised test, from its description:
/// letters and digits kept, every other run of characters one underscore.
std::string case_name(const std::string& description);

/// Names the cases of INSTANTIATE_TEST_SUITE_P by their `name` field.
struct ByName {
    template <class Info> std::string operator()(const Info& info) const {
        return case_name(info.param.name);
    }
};

} // namespace testsupport
