#pragma once

#include <string_view>

// Names a product may not claim as its data, because on this platform they belong to the
// desktop or to other programs: uninstalling with data removal would delete them.
namespace kavelo::platform {

// A folder or file name directly inside the application-support folder (app_support_dir).
bool shared_data_name(std::string_view name);

// A preference domain (what `defaults delete` would remove).
bool shared_preference_domain(std::string_view domain);

}  // namespace kavelo::platform
