#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_lock.hpp"

namespace kavelo::installer {

// The products whose install, uninstall or going back is running now, in this process and,
// through lock files in "<data dir>/locks", in every other launcher process of the user.
// Each mark holds the product's exclusive "install-<hex of the id>.lock" and a shared hold
// on "cache.lock", which clear_cache takes exclusively.
struct Busy {
  std::mutex lock;
  std::vector<std::string> ids;
  std::map<std::string, std::vector<files::FileLock>> held;  // the lock files of each mark
};
extern Busy BUSY;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A cancel flag per product, replaced by a fresh one whenever that product's install starts.
struct Cancel {
  std::mutex lock;
  std::map<std::string, CancelFlag> flags;
};
extern Cancel CANCEL;

// The answers while the product, or for the download cache any product, is being installed.
// The command line tells them apart from other failures by these texts.
inline constexpr std::string_view product_busy_text = "This product is already being installed.";
inline constexpr std::string_view installation_running_text = "An installation is running.";

// Whether the product is marked in this process.
bool is_busy(const std::string& product_id);

// Marks the product as installing; false when this or another process already has. Waits
// while another process clears the download cache.
bool mark_busy(const std::string& product_id);
void clear_busy(const std::string& product_id);

// Held by clear_cache for its whole deletion: no mark is taken in any process meanwhile.
struct IdleCache {
  std::unique_lock<std::mutex> marks;
  files::FileLock cache;
};
// nullopt while any product is marked in this or another process.
std::optional<IdleCache> hold_idle_cache();

// The product's new cancel flag (false), replacing any earlier one.
CancelFlag fresh_cancel_flag(const std::string& product_id);
// Sets the product's flag when it has one.
void request_cancel(const std::string& product_id);

}  // namespace kavelo::installer
