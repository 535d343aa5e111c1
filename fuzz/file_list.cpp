// A release's file list as downloaded, read before the tree it describes: what is accepted
// writes back to the same canonical text, and every accepted path stays inside the install
// folder.
#include "release/file_list.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto list = installer::parse_file_list(fuzz::as_text(data, size));
  if (!list) return 0;
  const std::string text = installer::file_list_text(*list);
  const auto again = installer::parse_file_list(text);
  fuzz::require(again.has_value(), "the canonical text of an accepted list is accepted");
  fuzz::require(*again == *list, "an accepted list reads back the same");
  fuzz::require(installer::file_list_text(*again) == text, "the canonical text is stable");
  for (const auto& entry : list->entries) {
    fuzz::require(fuzz::stays_inside("/Applications", entry.path),
                  "an accepted path stays in the install folder");
  }
  return 0;
}
