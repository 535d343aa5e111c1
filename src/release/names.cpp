#include "release/names.hpp"

namespace kavelo::installer {
namespace {

constexpr std::size_t max_name_bytes = 120;

// C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80 .. C2 9F).
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool safe_name(std::string_view name) {
  return !name.empty() && name.size() <= max_name_bytes &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && !name.starts_with('.') &&
         !has_control_character(name);
}

bool safe_preference_domain(std::string_view domain) {
  if (domain.size() > max_name_bytes) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  if (domain.find("..") != std::string_view::npos) return false;
  for (char c : domain) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace kavelo::installer
