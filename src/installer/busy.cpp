#include "installer/busy.hpp"

#include <algorithm>

namespace kavelo::installer {

Busy BUSY;
Cancel CANCEL;

bool mark_busy(const std::string& product_id) {
  std::lock_guard guard(BUSY.lock);
  if (std::find(BUSY.ids.begin(), BUSY.ids.end(), product_id) != BUSY.ids.end()) return false;
  BUSY.ids.push_back(product_id);
  return true;
}

void clear_busy(const std::string& product_id) {
  std::lock_guard guard(BUSY.lock);
  std::erase(BUSY.ids, product_id);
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
