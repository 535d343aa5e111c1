#pragma once

#include <span>
#include <string_view>

namespace kavelo::shell {

// A file carried inside the program: the interface's built files under "ui/", the shell's own
// page script and icon under "shell/".
struct EmbeddedFile {
  std::string_view name;
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> embedded_files();

// The file of exactly that name, or null.
const EmbeddedFile* find_embedded(std::string_view name);

}  // namespace kavelo::shell
