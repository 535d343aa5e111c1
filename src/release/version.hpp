#pragma once

#include <compare>
#include <string_view>

namespace kavelo::installer {

// The order of a relative to b: dotted numbers compared position by position (missing or
// unreadable pieces count as 0), build metadata after "+" ignored, and a pre-release tag
// after "-" sorting before the same version without one. 1.2 == 1.2.0 < 1.10.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace kavelo::installer
