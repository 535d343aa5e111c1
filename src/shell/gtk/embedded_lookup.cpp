/*
 * Finds an embedded file by exact name with a linear scan, or null.
 */
#include "shell/gtk/embedded_files.hpp"

namespace kavelo::shell {

const EmbeddedFile* find_embedded(std::string_view name) {
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace kavelo::shell
