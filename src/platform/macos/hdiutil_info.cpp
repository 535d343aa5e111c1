#include "platform/macos/hdiutil_info.hpp"

#include "common/text.hpp"

namespace kavelo::platform::macos {
namespace {

// Only a whole line of 48 "=" separates blocks; a longer run, or one with more text on its
// line, is content of the block.
bool is_separator(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.size() == 48 && line.find_first_not_of('=') == std::string_view::npos;
}

std::vector<std::string_view> split_blocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  std::size_t block_start = 0;
  std::size_t line_start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', line_start);
    const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    if (is_separator(text.substr(line_start, line_end - line_start))) {
      blocks.push_back(text.substr(block_start, line_start - block_start));
      block_start = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (end == std::string_view::npos) break;
    line_start = end + 1;
  }
  blocks.push_back(text.substr(block_start));
  return blocks;
}

template <typename Visit>
void for_each_line(std::string_view block, Visit visit) {
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    block.remove_prefix(end + 1);
  }
}

// The block's first "image-path" line with a ":" decides.
bool names_image(std::string_view block, std::string_view image) {
  bool found = false;
  for_each_line(block, [&](std::string_view line) {
    if (!line.starts_with("image-path")) return true;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    found = text::trim(line.substr(colon + 1)) == image;
    return false;
  });
  return found;
}

std::string_view first_word(std::string_view line) {
  constexpr std::string_view white = " \t\r\n\v\f";
  std::size_t start = line.find_first_not_of(white);
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(white));
}

}  // namespace

std::vector<std::string> attached_devices(std::string_view info_text, std::string_view image) {
  std::vector<std::string> devices;
  for (std::string_view block : split_blocks(info_text)) {
    if (!names_image(block, image)) continue;
    for_each_line(block, [&](std::string_view line) {
      if (!line.starts_with("/dev/disk")) return true;
      devices.emplace_back(first_word(line));
      return false;
    });
  }
  return devices;
}

}  // namespace kavelo::platform::macos
