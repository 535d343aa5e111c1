#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/files.hpp"
#include "state/records.hpp"

namespace kavelo::state {

inline constexpr std::string_view registry_file = "registry.json";
inline constexpr std::string_view local_file = "local.json";
inline constexpr std::string_view settings_file = "settings.json";

// A state file larger than this is damaged, not read.
inline constexpr std::size_t max_state_file_bytes = 32u << 20;

// The record stored in that file of the data directory. Never fails: a missing, unreadable,
// oversized or damaged file reads as the record's empty value.
template <typename Record>
Record read_json(std::string_view file_name);

template <>
Registry read_json<Registry>(std::string_view file_name);
template <>
Local read_json<Local>(std::string_view file_name);
template <>
Settings read_json<Settings>(std::string_view file_name);

// One product's record in the registry file as it is now; nullopt when it has none.
std::optional<Installed> installed_record(const std::string& product_id);

// Stores the record, whole, in that file of the data directory: two-space JSON written to a
// temporary ".tmp" file of its own beside it, then renamed over the target (replace_file).
// Errors are the system's texts. A registry file that is there but does not read is first
// moved aside as "<stem>.unreadable-<unix seconds>[-n].json" (said on stderr): it read as
// empty, so writing over it would lose every record it held.
tl::expected<void, std::string> write_json(std::string_view file_name, const Registry& record);
tl::expected<void, std::string> write_json(std::string_view file_name, const Local& record);
tl::expected<void, std::string> write_json(std::string_view file_name, const Settings& record);

// Whole-file reads and crash-safe, link-safe replacement: see common/files.hpp.
using files::read_file;
using files::replace_file;

}  // namespace kavelo::state
