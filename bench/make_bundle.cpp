// Writes a large application bundle for the benchmarks: DIR/Big.app with about 500 MB in
// 20,000 files, laid out as real bundles are (frameworks with versioned folders and the usual
// symbolic links "Current", the framework binary and "Resources").
//
//   kavelo-bench-bundle DIR [FILES] [BYTES]

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "common/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int frameworks = 40;

bool write_file(const fs::path& path, const std::string& pool, std::size_t offset,
                std::size_t length) {
  kavelo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  while (length > 0) {
    const std::size_t part = std::min(length, pool.size() - offset);
    const ssize_t wrote = ::write(fd.get(), pool.data() + offset, part);
    if (wrote <= 0) return false;
    length -= static_cast<std::size_t>(wrote);
    offset = 0;
  }
  return fd.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: kavelo-bench-bundle DIR [FILES] [BYTES]\n");
    return 2;
  }
  const fs::path app = fs::path(argv[1]) / "Big.app";
  const std::size_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
  const std::uint64_t bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 500'000'000;
  if (files < frameworks * 2) {
    std::fprintf(stderr, "FILES must be at least %d\n", frameworks * 2);
    return 2;
  }
  std::error_code error;
  fs::remove_all(app, error);

  // Random bytes, so that nothing below can take a short cut on repeated content; every file
  // is a slice of this pool.
  std::mt19937_64 random(20261213);
  std::string pool(8u << 20, '\0');
  for (auto& c : pool) c = static_cast<char>(random());
  const std::size_t mean = bytes / files;
  std::uniform_int_distribution<std::size_t> length(mean / 8, mean * 15 / 8);
  std::uniform_int_distribution<std::size_t> offset(0, pool.size() - 1);

  const fs::path contents = app / "Contents";
  fs::create_directories(contents / "MacOS", error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", contents.c_str(), error.message().c_str());
    return 1;
  }
  std::size_t made = 0, links = 0;
  std::uint64_t total = 0;
  auto file = [&](const fs::path& path, std::size_t size) {
    total += size;
    ++made;
    return write_file(path, pool, offset(random), size);
  };
  bool ok = file(contents / "Info.plist", 1200) && file(contents / "MacOS" / "Big", 4 * mean);

  // The remaining files spread over the frameworks' resource folders, 100 to a folder.
  const std::size_t per_framework = (files - made) / frameworks;
  for (int f = 0; ok && f < frameworks; ++f) {
    const std::string name = "Kit" + std::to_string(f);
    const fs::path framework = contents / "Frameworks" / (name + ".framework");
    const fs::path version = framework / "Versions" / "A";
    fs::create_directories(version / "Resources", error);
    fs::create_directory_symlink("A", framework / "Versions" / "Current", error);
    fs::create_symlink("Versions/Current/" + name, framework / name, error);
    fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources", error);
    links += 3;
    ok = !error && file(version / name, 4 * mean);
    const std::size_t count = f == frameworks - 1 ? files - made : per_framework - 1;
    for (std::size_t i = 0; ok && i < count; ++i) {
      const fs::path folder = version / "Resources" / ("group" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder, error);
      ok = !error && file(folder / ("item" + std::to_string(i) + ".dat"), length(random));
    }
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", app.c_str(),
                 error ? error.message().c_str() : std::strerror(errno));
    return 1;
  }
  std::printf("%s: %zu files, %zu links, %llu bytes\n", app.c_str(), made, links,
              static_cast<unsigned long long>(total));
  return 0;
}
