/*
 * Turns a description into a name GoogleTest accepts: "5 talkers, loud!" becomes "5_talkers_loud",
 * with no underscore at either end.
 */
#include "support/cases.h"

#include <cctype>

namespace testsupport {

std::string case_name(const std::string& description) {
    std::string name;
    for (const char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

} // namespace testsupport
