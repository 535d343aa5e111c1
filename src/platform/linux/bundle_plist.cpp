#include "platform/linux/bundle_plist.hpp"

#include <plist/plist.h>

#include <cstring>
#include <memory>

#include "common/files.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

// Info.plist files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t MAX_PLIST_BYTES = 16u << 20;

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

}  // namespace

tl::expected<std::string, std::string> bundle_info_string(const std::filesystem::path& bundle,
                                                          const char* key) {
  const auto path = bundle / "Contents" / "Info.plist";
  // Read as the state files are: a FIFO or device in its place answers at once, unread (this
  // runs on the main thread, for launch and detection).
  auto read = files::read_regular_file(path, MAX_PLIST_BYTES);
  if (!read) return tl::unexpected(path.string() + ": " + read.error());
  const std::string& bytes = *read;

  plist_t raw = nullptr;
  if (!bytes.empty()) {
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  }
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return tl::unexpected(path.string() + ": not a property list");
  }
  plist_t item = plist_dict_get_item(root.get(), key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
    return tl::unexpected(path.string() + ": no " + key);
  }
  // libplist's copying getter aborts the process on a string holding a NUL character (its
  // length then differs from the C string's); such a string is no name or version anyway.
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(item, &length);
  if (value == nullptr || std::strlen(value) != length) {
    return tl::unexpected(path.string() + ": no " + key);
  }
  return std::string(value, length);
}

}  // namespace kavelo::platform::linux_desktop
