// Disk-image extraction and bundle copying as the Linux platform layer does them.
//   kavelo-bench-image make DIR            writes DIR/tree/Bench.app (20,000 files, about
//                                          500 MB, with symbolic links) and DIR/bench.iso
//   kavelo-bench-image extract IMAGE DEST  extracts IMAGE into the existing folder DEST
//   kavelo-bench-image copy SOURCE DEST    copies SOURCE to DEST's staging name, then renames
//                                          it to DEST (placement's copy and swap)

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_writer.hpp"
#include "platform/linux/image_extract.hpp"
#include "platform/linux/tree_ops.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavelo::platform::linux_desktop;

// 200 folders of 99 small files each, plus one 6 MiB file in folders 0, 10, …, 190, gives 19,800 +
// 20 = 19,820 files.
constexpr int FOLDERS = 200;
constexpr int FILES_PER_FOLDER = 99;  // plus one large file in every tenth folder
constexpr int LINKS_PER_FOLDER = 5;

// A fixed-seed xorshift generator, so every make run writes the same sizes and bytes.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Fills the data eight bytes at a time. When size is not a multiple of 8, the last 1 to 7 bytes
// stay zero.
void write_file(const fs::path& path, std::size_t size, Random& random) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = random.next();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

int make(const fs::path& dir) {
  const auto bundle = dir / "tree" / "Bench.app";
  // Clearing an earlier bundle first matters because create_symlink throws when a link's name
  // already exists.
  fs::remove_all(bundle);
  Random random;
  std::uintmax_t total = 0;
  int files = 0;
  for (int f = 0; f < FOLDERS; ++f) {
    const auto folder = bundle / "Contents" / "Resources" / ("group-" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < FILES_PER_FOLDER; ++i) {
      // Each small file is 1,024 to 37,887 bytes: 1 KiB plus a remainder below 36 KiB.
      std::size_t size = 1024 + random.next() % (36 * 1024);
      write_file(folder / ("file-" + std::to_string(i) + ".dat"), size, random);
      total += size;
      ++files;
    }
    if (f % 10 == 0) {
      write_file(folder / "large.bin", 6u << 20, random);
      total += 6u << 20;
      ++files;
    }
    // link-0 to link-4 point at file-0.dat to file-4.dat by relative name in the same folder, so
    // they resolve wherever the tree is extracted or copied.
    for (int l = 0; l < LINKS_PER_FOLDER; ++l) {
      fs::create_symlink("file-" + std::to_string(l) + ".dat",
                         folder / ("link-" + std::to_string(l)));
    }
  }
  // total counts only file contents, not folders or links.
  std::printf("%d files, %d links, %ju bytes\n", files, FOLDERS * LINKS_PER_FOLDER, total);
  auto written =
      kavelo::image::write_iso_image(dir / "tree", dir / "bench.iso", {.volume_name = "Bench"});
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // Each mode is matched on its name and its exact argument count; anything else prints usage and
  // returns 2.
  if (args.size() == 2 && args[0] == "make") return make(argv[2]);
  if (args.size() == 3 && args[0] == "extract") {
    auto done = extract_image(argv[2], argv[3]);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    return done ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "copy") {
    const fs::path dest = argv[3];
    // The staging name is a hidden sibling of DEST, such as .App.kavelo-new beside App, so the
    // rename stays within one folder.
    const auto staging = dest.parent_path() / ("." + dest.filename().string() + ".kavelo-new");
    auto done = copy_tree(argv[2], staging);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    // DEST receives the tree only after copy_tree has succeeded.
    fs::rename(staging, dest);
    return 0;
  }
  std::fprintf(stderr,
               "usage: kavelo-bench-image make DIR | extract IMAGE DEST | copy SOURCE DEST\n");
  return 2;
}
