#include "state/files.hpp"

#include <cstdio>
#include <system_error>

#include "state/dirs.hpp"

namespace kavelo::state {
namespace {

namespace fs = std::filesystem;

// The record in the file, or nullopt when it is missing or does not read whole.
template <typename Record, typename Decode>
std::optional<Record> read_stored(const fs::path& path, Decode decode) {
  auto bytes = read_file(path, max_state_file_bytes);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  auto record = decode(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <typename Record, typename Decode>
Record read_record(std::string_view file_name, Record empty, Decode decode) {
  auto dir = data_dir();
  if (!dir) return empty;
  auto record = read_stored<Record>(*dir / file_name, decode);
  return record ? std::move(*record) : empty;
}

template <typename Record>
tl::expected<void, std::string> write_record(const fs::path& dir, std::string_view file_name,
                                             const Record& record) {
  auto bytes = json::pretty(to_json(record));
  if (!bytes) return tl::unexpected(bytes.error());
  return replace_file(dir / file_name, *bytes);
}

// An entry at `path` that does not read as a registry (damaged, unreadable, oversized, not a
// file) reads as an empty one, so the next write would hold only its own change and lose
// every other product's record: it is moved aside under a new name first, and the log says
// where. Failing that, the write does not happen.
tl::expected<void, std::string> keep_unreadable_registry(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  if (read_stored<Registry>(path, registry_from_json)) return {};
  const std::string stem = path.stem().string() + ".unreadable-" + std::to_string(now());
  fs::path kept = path.parent_path() / (stem + ".json");
  for (int n = 1; fs::symlink_status(kept, ec).type() != fs::file_type::not_found; ++n) {
    kept = path.parent_path() / (stem + "-" + std::to_string(n) + ".json");
  }
  fs::rename(path, kept, ec);
  if (ec) return tl::unexpected(path.string() + ": " + ec.message());
  std::fprintf(stderr, "%s did not read as a registry; its bytes are kept in %s\n", path.c_str(),
               kept.c_str());
  return {};
}

}  // namespace

template <>
Registry read_json<Registry>(std::string_view file_name) {
  return read_record(file_name, Registry{}, registry_from_json);
}

std::optional<Installed> installed_record(const std::string& product_id) {
  Registry registry = read_json<Registry>(registry_file);
  auto it = registry.find(product_id);
  if (it == registry.end()) return std::nullopt;
  return std::move(it->second);
}

template <>
Local read_json<Local>(std::string_view file_name) {
  return read_record(file_name, Local{}, local_from_json);
}

template <>
Settings read_json<Settings>(std::string_view file_name) {
  const Settings defaults = Settings::defaults();
  auto decode = [&defaults](const Json& value) { return settings_from_json(value, defaults); };
  return read_record(file_name, defaults, decode);
}

tl::expected<void, std::string> write_json(std::string_view file_name, const Registry& record) {
  auto dir = data_dir();
  if (!dir) return tl::unexpected(dir.error());
  if (auto kept = keep_unreadable_registry(*dir / file_name); !kept) return kept;
  return write_record(*dir, file_name, record);
}

tl::expected<void, std::string> write_json(std::string_view file_name, const Local& record) {
  auto dir = data_dir();
  if (!dir) return tl::unexpected(dir.error());
  return write_record(*dir, file_name, record);
}

tl::expected<void, std::string> write_json(std::string_view file_name, const Settings& record) {
  auto dir = data_dir();
  if (!dir) return tl::unexpected(dir.error());
  return write_record(*dir, file_name, record);
}

}  // namespace kavelo::state
