/*
 * Reads the text printed by `hdiutil info` and picks out the devices of one image. split_blocks
 * cuts the text at separator lines, names_image decides whether a block belongs to the image, and
 * attached_devices takes the first word of that block's first disk line. Nothing is kept between
 * calls.
 */
#include "platform/macos/hdiutil_info.hpp"

#include "common/text.hpp"

namespace kavelo::platform::macos {
namespace {

std::vector<std::string_view> split_blocks(std::string_view text) {
  // The match starts at the newline before the 48 "=", so whatever follows them on that line,
  // including its newline, stays at the start of the next block: "a\n" + 48 "=" + "\nb" gives "a"
  // and "\nb".
  const std::string separator = "\n" + std::string(48, '=');
  std::vector<std::string_view> blocks;
  for (;;) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    blocks.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  // The rest after the last separator is the final block, or the whole text when there is no
  // separator, so an empty text still yields one empty block.
  blocks.push_back(text);
  return blocks;
}

template <typename Visit>
void for_each_line(std::string_view block, Visit visit) {
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // The visitor returns false to stop early; a trailing newline leaves an empty remainder, so no
    // empty last line is visited.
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
    // "image-path      : /a.dmg" trims to "/a.dmg"; the comparison is exact, with no path
    // normalisation.
    found = text::trim(line.substr(colon + 1)) == image;
    return false;
  });
  return found;
}

std::string_view first_word(std::string_view line) {
  constexpr std::string_view white = " \t\r\n\v\f";
  std::size_t start = line.find_first_not_of(white);
  // An empty or all-white line gives an empty word.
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
      // Only the block's first "/dev/disk" line counts, so each matching block adds at most one
      // device, and two blocks naming the image add two.
      if (!line.starts_with("/dev/disk")) return true;
      devices.emplace_back(first_word(line));
      return false;
    });
  }
  return devices;
}

}  // namespace kavelo::platform::macos
