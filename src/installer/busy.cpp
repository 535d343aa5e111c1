#include "installer/busy.hpp"

#include <algorithm>

#include "installer/lock_files.hpp"

namespace kavelo::installer {

Busy BUSY;
Cancel CANCEL;

bool is_busy(const std::string& product_id) {
  std::lock_guard guard(BUSY.lock);
  return std::find(BUSY.ids.begin(), BUSY.ids.end(), product_id) != BUSY.ids.end();
}

bool mark_busy(const std::string& product_id) {
  {
    std::lock_guard guard(BUSY.lock);
    if (std::find(BUSY.ids.begin(), BUSY.ids.end(), product_id) != BUSY.ids.end()) return false;
    BUSY.ids.push_back(product_id);
  }
  // Taken outside the mutex: waiting for another process's cache clearing must not hold up
  // this process's other marks. The id is listed already, so no thread here takes it twice.
  auto files = hold_product_files(product_id);
  std::lock_guard guard(BUSY.lock);
  if (!files) {
    std::erase(BUSY.ids, product_id);
    return false;
  }
  BUSY.held[product_id] = std::move(*files);
  return true;
}

void clear_busy(const std::string& product_id) {
  std::lock_guard guard(BUSY.lock);
  std::erase(BUSY.ids, product_id);
  BUSY.held.erase(product_id);
}

std::optional<IdleCache> hold_idle_cache() {
  std::unique_lock marks(BUSY.lock);
  if (!BUSY.ids.empty()) return std::nullopt;
  auto cache = hold_cache_exclusively();
  if (!cache) return std::nullopt;
  return IdleCache{std::move(marks), std::move(*cache)};
}

CancelFlag fresh_cancel_flag(const std::string& product_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(CANCEL.lock);
  CANCEL.flags[product_id] = flag;
  return flag;
}

void request_cancel(const std::string& product_id) {
  std::lock_guard guard(CANCEL.lock);
  auto it = CANCEL.flags.find(product_id);
  if (it != CANCEL.flags.end()) it->second->store(true);
}

}  // namespace kavelo::installer
