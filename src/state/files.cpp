#include "state/files.hpp"

#include "state/dirs.hpp"

namespace kavelo::state {
namespace {

template <typename Record, typename Decode>
Record read_record(std::string_view file_name, Record empty, Decode decode) {
  auto dir = data_dir();
  if (!dir) return empty;
  auto bytes = read_file(*dir / file_name, max_state_file_bytes);
  if (!bytes) return empty;
  auto value = json::parse(*bytes);
  if (!value) return empty;
  auto record = decode(*value);
  if (!record) return empty;
  return std::move(*record);
}

template <typename Record>
tl::expected<void, std::string> write_record(std::string_view file_name, const Record& record) {
  auto dir = data_dir();
  if (!dir) return tl::unexpected(dir.error());
  auto bytes = json::pretty(to_json(record));
  if (!bytes) return tl::unexpected(bytes.error());
  return replace_file(*dir / file_name, *bytes);
}

}  // namespace

template <>
Registry read_json<Registry>(std::string_view file_name) {
  return read_record(file_name, Registry{}, registry_from_json);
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
  return write_record(file_name, record);
}

tl::expected<void, std::string> write_json(std::string_view file_name, const Local& record) {
  return write_record(file_name, record);
}

tl::expected<void, std::string> write_json(std::string_view file_name, const Settings& record) {
  return write_record(file_name, record);
}

}  // namespace kavelo::state
