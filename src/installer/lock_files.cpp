/*
 * Maps each installer lock to a file in the user's lock folder and takes it through
 * files::try_lock_file or files::lock_file. A product lock is tried without waiting and then a
 * shared hold on the cache is waited for. Taking the cache exclusively does not wait, so it fails
 * while any product's shared hold exists. Package locks are polled until free or cancelled, and
 * the mounts lock is waited for. When the lock folder is unavailable, the other functions hand
 * back an empty or unheld lock, and hold_package alone reports the error.
 */
#include "installer/lock_files.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "release/digest.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;
using files::LockMode;

// An id of up to 100 bytes becomes 200 hex characters in the name; a longer id switches to a
// digest name.
constexpr std::size_t longest_readable_id = 100;
constexpr auto package_poll = std::chrono::milliseconds(100);

// Gives two lowercase hex digits per byte, high nibble first, so the byte 0x4B becomes "4b".
// Reading the bytes as unsigned keeps values above 127 inside the table.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Ids are any text a caller sends; hex keeps every one a plain file name that no letter case
// folding can merge with another, and the digest keeps a long one within name limits.
std::string product_lock_name(std::string_view product_id) {
  // Example: the id "ab" gives "install-6162.lock", while an id of 101 bytes takes the sha256
  // branch.
  if (product_id.size() <= longest_readable_id) return "install-" + hex(product_id) + ".lock";
  return "install-sha256-" + sha256_bytes(product_id) + ".lock";
}

}  // namespace

std::optional<std::vector<files::FileLock>> hold_product_files(const std::string& product_id) {
  std::vector<files::FileLock> held;
  auto dir = state::locks_dir();
  // With no lock folder the result is an empty list, not nullopt, so the caller goes on with its
  // in-process mark.
  if (!dir) return held;
  auto product = files::try_lock_file(*dir / product_lock_name(product_id), LockMode::exclusive);
  // An error trying the lock also falls back to the empty list. Only an empty inner value, meaning
  // another holder, makes this nullopt.
  if (!product) return held;
  if (!*product) return std::nullopt;
  held.push_back(std::move(**product));
  // Waits only while another process clears the cache, which takes no other lock.
  if (auto cache = files::lock_file(*dir / "cache.lock", LockMode::shared)) {
    // If waiting on the cache fails, the list holds the product lock alone.
    held.push_back(std::move(*cache));
  }
  return held;
}

std::optional<files::FileLock> hold_cache_exclusively() {
  auto dir = state::locks_dir();
  if (!dir) return files::FileLock();
  auto cache = files::try_lock_file(*dir / "cache.lock", LockMode::exclusive);
  // An error taking the lock gives an unheld lock, so nullopt comes only from a lock held
  // elsewhere.
  if (!cache) return files::FileLock();
  return std::move(*cache);
}

tl::expected<files::FileLock, std::string> hold_package(std::string_view sha256,
                                                        const std::atomic<bool>& cancel) {
  auto dir = state::locks_dir();
  if (!dir) return tl::unexpected(dir.error());
  const fs::path path = *dir / ("package-" + std::string(sha256) + ".lock");
  // Polls instead of blocking so that the cancel flag is read between tries, sleeping 100 ms on
  // each pass.
  for (;;) {
    auto held = files::try_lock_file(path, LockMode::exclusive);
    if (!held) return tl::unexpected(held.error());
    if (*held) return std::move(**held);
    if (cancel.load()) return tl::unexpected(std::string("cancelled"));
    std::this_thread::sleep_for(package_poll);
  }
}

files::FileLock hold_mounts() {
  auto dir = state::locks_dir();
  if (!dir) return {};
  auto held = files::lock_file(*dir / "mounts.lock", LockMode::exclusive);
  // A failed wait gives an unheld lock, and the caller proceeds without it.
  return held ? std::move(*held) : files::FileLock();
}

void remove_package_locks() {
  auto dir = state::locks_dir();
  if (!dir) return;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // Errors on single files are ignored so that one undeletable lock does not stop the rest. A
    // listing error ends the loop.
    if (name.starts_with("package-") && name.ends_with(".lock")) fs::remove(it->path(), ignored);
  }
}

}  // namespace kavelo::installer
