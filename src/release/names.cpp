/*
 * Validates names and preference domains taken from a release before they are joined to folders or
 * used as domains. safe_data applies safe_data_folder to each application-support entry and
 * safe_preference_domain to each preference domain. These checks rest on safe_name or on
 * byte-level rules, plus ASCII-only case folding against the launcher's own identity and the
 * platform's shared names.
 */
#include "release/names.hpp"

#include <algorithm>

#include "common/identity.hpp"
#include "platform/shared_names.hpp"

namespace kavelo::installer {
namespace {

constexpr std::size_t max_name_bytes = 120;

// C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80 .. C2 9F).
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // A C2 lead byte followed by 80..9F encodes U+0080..U+009F, so "a\xC2\x85" is rejected while
    // "é" (C3 A9) passes.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // Folds only ASCII letters; the bytes of any other character must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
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
  // An empty domain has no "." and fails here.
  if (domain.find('.') == std::string_view::npos) return false;
  if (domain.find("..") != std::string_view::npos) return false;
  for (char c : domain) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return !same_ignoring_case(domain, identity::bundle_id) &&
         !platform::shared_preference_domain(domain);
}

bool safe_data_folder(std::string_view name) {
  return safe_name(name) && !same_ignoring_case(name, identity::product_name) &&
         !platform::shared_data_name(name);
}

bool safe_data(const DataSpec& data) {
  return std::all_of(data.app_support.begin(), data.app_support.end(), safe_data_folder) &&
         std::all_of(data.preferences.begin(), data.preferences.end(), safe_preference_domain);
}

}  // namespace kavelo::installer
