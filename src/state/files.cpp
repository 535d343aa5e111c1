#include "state/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.hpp"
#include "state/dirs.hpp"

namespace kavelo::state {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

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
  auto target = *dir / file_name;
  auto temporary = target;
  temporary.replace_extension("tmp");
  return replace_file(target, temporary, *bytes);
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may grow after fstat; the limit still holds.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

tl::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                             const std::filesystem::path& temporary,
                                             std::string_view bytes) {
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return tl::unexpected(errno_text());
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd.get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::unexpected(errno_text());
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return tl::unexpected(errno_text());
    if (!fd.close()) return tl::unexpected(errno_text());
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return tl::unexpected(errno_text());
  // The rename itself is durable only once the folder is flushed; failing to flush it is not
  // worth failing a write that has already taken place.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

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
