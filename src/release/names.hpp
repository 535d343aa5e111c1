#pragma once

#include <string_view>

namespace kavelo::installer {

// A name that may be joined to a folder the launcher copies to, deletes from or opens: 1 to
// 120 bytes, no "/" or "\", no "..", not starting with ".", no control characters.
bool safe_name(std::string_view name);

// A preference domain such as com.example.app: at most 120 bytes, at least one ".", only
// ASCII letters, digits, "-" and ".", and no "..".
bool safe_preference_domain(std::string_view domain);

}  // namespace kavelo::installer
