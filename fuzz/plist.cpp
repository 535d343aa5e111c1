// A bundle's Info.plist, XML or binary: the input is the file, read for the two strings the
// launcher asks for. An error names the file, and a string that was read, written alone into
// an Info.plist of either form, reads back the same.
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "platform/linux/bundle_plist.hpp"

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

// One bundle for the whole run; each input overwrites its Info.plist.
const fs::path& bundle() {
  // Never destroyed, so that the clean-up at exit can still name it.
  static const fs::path& path = *new fs::path([] {
    std::string name = (fs::temp_directory_path() / "kavelo-fuzz-plist.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(name) / "Contents");
    std::atexit([] { fs::remove_all(bundle()); });
    return fs::path(name);
  }());
  return path;
}

void write_info(std::string_view bytes) {
  std::ofstream(bundle() / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An Info.plist holding only `key` with `value`, in the binary or the XML form.
std::string info_with(const char* key, const std::string& value, bool binary) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
  char* out = nullptr;
  std::uint32_t length = 0;
  std::string bytes;
  if (binary) {
    plist_to_bin(dict, &out, &length);
    bytes.assign(out, length);
    plist_to_bin_free(out);
  } else {
    plist_to_xml(dict, &out, &length);
    bytes.assign(out, length);
    plist_to_xml_free(out);
  }
  plist_free(dict);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string path = (bundle() / "Contents" / "Info.plist").string();
  constexpr const char* keys[] = {"CFBundleExecutable", "CFBundleShortVersionString"};
  std::optional<std::string> values[std::size(keys)];

  write_info(bytes);
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    auto value = platform::linux_desktop::bundle_info_string(bundle(), keys[i]);
    if (!value) {
      fuzz::require(value.error().starts_with(path + ": "), "an error names the file");
      continue;
    }
    values[i] = std::move(*value);
  }
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // The binary form holds non-ASCII strings as UTF-16, which only valid UTF-8 converts to.
    if (!values[i] || !text::is_valid_utf8(*values[i])) continue;
    for (bool binary : {true, false}) {
      write_info(info_with(keys[i], *values[i], binary));
      const auto again = platform::linux_desktop::bundle_info_string(bundle(), keys[i]);
      fuzz::require(again && *again == *values[i], "a string that was read reads back the same");
    }
  }
  return 0;
}
