/*
 * Commands for the download cache: sizes sum the regular files directly in its folder, and
 * clearing deletes them only while no product is marked busy in any process.
 */
#include "installer/cache.hpp"

#include <system_error>

#include "command/args.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/lock_files.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

std::uint64_t length_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // An unreadable size counts as 0 rather than failing the whole sum.
  return ec ? 0 : size;
}

std::vector<fs::path> cache_files() {
  auto cache = state::cache_dir();
  return cache ? dir_files(*cache) : std::vector<fs::path>{};
}

}  // namespace

std::vector<fs::path> dir_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Listing stops at the first iteration error, returning what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (fs::is_regular_file(it->path(), type_ec)) files.push_back(it->path());
  }
  return files;
}

command::Reply cancel_install(const command::Call& call, command::Context&) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  // Only sets the product's flag; when the product has no flag nothing happens, and the reply is
  // null either way.
  request_cancel(*product_id);
  return Json(nullptr);
}

command::Reply clear_cache(const command::Call&, command::Context&) {
  // Held for the whole deletion: an install starting meanwhile, in this process or another,
  // waits, so it cannot lose the part file it is about to write.
  const auto idle = hold_idle_cache();
  if (!idle) return command::fail_local(std::string(installation_running_text));
  std::uint64_t freed = 0;
  for (const fs::path& file : cache_files()) {
    const std::uint64_t length = length_of(file);
    std::error_code ec;
    // Only files actually removed add to the freed count, e.g. three files of 10, 20 and 30 bytes
    // where the last removal fails give 30.
    if (fs::remove(file, ec) && !ec) freed += length;
  }
  if (idle->cache.held()) remove_package_locks();
  return Json(freed);
}

command::Reply cache_size(const command::Call&, command::Context&) {
  std::uint64_t total = 0;
  for (const fs::path& file : cache_files()) total += length_of(file);
  return Json(total);
}

}  // namespace kavelo::installer
