#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/file_lock.hpp"

// The installer's lock files in "<data dir>/locks", shared by every launcher process of the
// user. Taken in one order only (product, cache, package, then the registry), so no two
// processes wait for each other in a circle.
namespace kavelo::installer {

// A product's mark: the exclusive "install-<hex of the id>.lock" and a shared hold on
// "cache.lock". nullopt when another process holds the product. When the lock folder cannot
// be used the data folder is unusable and nothing can be installed anyway: the list is then
// empty and the in-process mark alone counts.
std::optional<std::vector<files::FileLock>> hold_product_files(const std::string& product_id);

// "cache.lock" exclusively, without waiting: nullopt while a mark is held in any process. Not
// held (but given) when the lock folder cannot be used.
std::optional<files::FileLock> hold_cache_exclusively();

// "package-<sha256>.lock" exclusively: one writer per part file. Waits while another process
// writes the same package, asking the flag every 100 ms ("cancelled" when it is set).
tl::expected<files::FileLock, std::string> hold_package(std::string_view sha256,
                                                        const std::atomic<bool>& cancel);

// "mounts.lock" exclusively, waiting: held while a placement clears the empty mount points
// an earlier run left and makes and locks its own, so a sweep never finds a fresh mount point
// before its placement holds it. Not held when the lock folder cannot be used.
files::FileLock hold_mounts();

// Removes every "package-*.lock". Only while "cache.lock" is held exclusively: no download in
// any process holds or awaits one then, so none can be left locking a file no longer named.
void remove_package_locks();

}  // namespace kavelo::installer
