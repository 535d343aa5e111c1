#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavelo::installer {

// The products whose install is running now. Also read by clear_cache, which holds the lock
// for its whole deletion so that no install can start writing a part file meanwhile.
struct Busy {
  std::mutex lock;
  std::vector<std::string> ids;
};
extern Busy BUSY;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A cancel flag per product, replaced by a fresh one whenever that product's install starts.
struct Cancel {
  std::mutex lock;
  std::map<std::string, CancelFlag> flags;
};
extern Cancel CANCEL;

// Lists the product as installing; false when it already is.
bool mark_busy(const std::string& product_id);
void clear_busy(const std::string& product_id);

// The product's new cancel flag (false), replacing any earlier one.
CancelFlag fresh_cancel_flag(const std::string& product_id);
// Sets the product's flag when it has one.
void request_cancel(const std::string& product_id);

}  // namespace kavelo::installer
