/*
 * Locates the launcher's per-user directories below the platform's application-support folder and
 * makes sure each exists on every call. cache_dir and locks_dir build on data_dir through map, so
 * its error passes through unchanged.
 */
#include "state/dirs.hpp"

#include <chrono>
#include <system_error>

#include "platform/dirs.hpp"

namespace kavelo::state {
namespace {

std::filesystem::path created(std::filesystem::path dir) {
  // The error is dropped and the path is returned either way.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> data_dir() {
  auto base = platform::app_support_dir();
  if (!base) return tl::unexpected(std::string("no data dir"));
  return created(*base / "KAVELO");
}

tl::expected<std::filesystem::path, std::string> cache_dir() {
  return data_dir().map([](const std::filesystem::path& dir) { return created(dir / "cache"); });
}

tl::expected<std::filesystem::path, std::string> locks_dir() {
  return data_dir().map([](const std::filesystem::path& dir) { return created(dir / "locks"); });
}

std::uint64_t now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0 instead of wrapping to a
  // huge unsigned value.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace kavelo::state
