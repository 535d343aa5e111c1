// A patch package as downloaded: the header and entry table are read before anything is
// built. What is accepted writes back to the same bytes, stays inside its staging folder and
// never asks for more than the bounds allow.
#include "fuzz_support.hpp"
#include "release/patch_format.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto table = installer::parse_patch_table(bytes, size);
  if (!table) return 0;
  fuzz::require(table->entries.size() <= installer::max_patch_entries, "entries are bounded");
  const std::string written = installer::patch_header_and_table(table->entries);
  fuzz::require(bytes.substr(0, table->data_start) == written, "an accepted table writes back");
  for (const auto& entry : table->entries) {
    fuzz::require(fuzz::stays_inside("/staging", entry.path),
                  "an accepted path stays inside staging");
    fuzz::require(entry.data_offset + entry.data_size <= size, "data lies inside the file");
  }
  return 0;
}
