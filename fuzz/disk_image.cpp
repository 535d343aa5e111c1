// A disk image (tar, zip or ISO 9660, possibly compressed) extracted into a fresh folder. The
// folder has a sibling holding one file; after each extraction nothing was added beside the
// folder, the sibling's file is untouched and unlinked, and the tree holds only folders,
// regular files and symbolic links, without set-id bits, whose hard links all lie inside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "fuzz_support.hpp"
#include "platform/linux/image_extract.hpp"

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

// Under root the extraction runs as this user, so that a fault that escapes the folder cannot
// write to the system's own files.
constexpr uid_t NOBODY = 65534;
constexpr std::string_view KEPT = "kept beside the folder";

const fs::path& work() {
  // Never destroyed, so that the clean-up at exit can still name it.
  static const fs::path& path = *new fs::path([] {
    std::string name = (fs::temp_directory_path() / "kavelo-fuzz-image.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    ::chmod(name.c_str(), 0755);
    std::atexit([] { fs::remove_all(work()); });
    return fs::path(name);
  }());
  return path;
}

void give_away(const fs::path& path) {
  if (::geteuid() == 0 && ::chown(path.c_str(), NOBODY, NOBODY) != 0) std::abort();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Extracts on a thread of its own whose credentials (Linux keeps them per thread) are
// nobody's when the fuzzer runs as root; the extraction's own thread inherits them.
tl::expected<void, std::string> extract_as_user(const fs::path& image, const fs::path& folder) {
  tl::expected<void, std::string> result;
  std::thread([&] {
    if (::geteuid() == 0) {
      const bool dropped = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                           ::syscall(SYS_setresgid, NOBODY, NOBODY, NOBODY) == 0 &&
                           ::syscall(SYS_setresuid, NOBODY, NOBODY, NOBODY) == 0;
      if (!dropped) std::abort();
    }
    result = platform::linux_desktop::extract_image(image, folder);
  }).join();
  return result;
}

// Checks every entry below `folder`, opening folders up for the walk and the clean-up
// (extracted modes may deny their owner), and counts the names of each inode.
void check_tree(const fs::path& folder, std::map<std::pair<dev_t, ino_t>, nlink_t>& names,
                std::map<std::pair<dev_t, ino_t>, nlink_t>& links) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    fuzz::require(::lstat(entry.path().c_str(), &st) == 0, "an extracted entry can be read");
    const bool kept_type = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
    fuzz::require(kept_type, "only folders, files and symbolic links are created");
    fuzz::require((st.st_mode & (S_ISUID | S_ISGID)) == 0, "no set-id bits");
    if (S_ISREG(st.st_mode)) {
      ++names[{st.st_dev, st.st_ino}];
      links[{st.st_dev, st.st_ino}] = st.st_nlink;
    } else if (S_ISDIR(st.st_mode)) {
      ::chmod(entry.path().c_str(), (st.st_mode & 07777) | S_IRWXU);
      check_tree(entry.path(), names, links);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path image = work() / "image";
  const fs::path run = work() / "run";
  const fs::path folder = run / "mnt";
  const fs::path beside = run / "beside";
  std::ofstream(image, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(folder);
  fs::create_directories(beside);
  std::ofstream(beside / "kept") << KEPT;
  for (const auto& path : {run, folder, beside, beside / "kept"}) give_away(path);

  (void)extract_as_user(image, folder);

  fuzz::require(names_in(run) == std::set<std::string>{"mnt", "beside"},
                "nothing is created beside the folder");
  fuzz::require(names_in(beside) == std::set<std::string>{"kept"},
                "nothing is created in a sibling folder");
  struct stat kept {};
  fuzz::require(::lstat((beside / "kept").c_str(), &kept) == 0 && S_ISREG(kept.st_mode) &&
                    kept.st_nlink == 1 && read_file(beside / "kept") == KEPT,
                "a file beside the folder is neither changed nor linked");
  ::chmod(folder.c_str(), 0700);
  std::map<std::pair<dev_t, ino_t>, nlink_t> names;
  std::map<std::pair<dev_t, ino_t>, nlink_t> links;
  check_tree(folder, names, links);
  for (const auto& [inode, count] : names) {
    fuzz::require(links[inode] == count, "every hard link of an extracted file is inside");
  }
  fs::remove_all(run);
  return 0;
}
