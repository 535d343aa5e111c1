#pragma once

#include <string_view>

#include "state/records.hpp"

namespace kavelo::installer {

// A name that may be joined to a folder the launcher copies to, deletes from or opens: 1 to
// 120 bytes, no "/" or "\", no "..", not starting with ".", no control characters.
bool safe_name(std::string_view name);

// A preference domain such as com.example.app: at most 120 bytes, at least one ".", only
// ASCII letters, digits, "-" and ".", and no "..". Neither the launcher's own domain (its
// bundle identifier, in any letter case) nor one this platform's desktop shares
// (platform::shared_preference_domain).
bool safe_preference_domain(std::string_view domain);

// A folder a product may keep its data under in the application-support folder: a safe name
// that is neither the launcher's own data folder "KAVELO" (in any letter case: macOS folds
// case, and the window's web view keeps its data under "kavelo") nor a name this platform's
// desktop and other programs share there (platform::shared_data_name).
bool safe_data_folder(std::string_view name);

// Every data location of a product passes the rules above.
bool safe_data(const DataSpec& data);

}  // namespace kavelo::installer
