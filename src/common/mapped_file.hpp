#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace kavelo::files {

// A whole file mapped read-only, for zstd to read a large file (or a delta's old file) from
// memory: the system pages it in as it is read rather than the launcher holding a copy. An
// empty file maps to an empty view. The mapping outlives the descriptor it was made from.
class MappedFile {
 public:
  // Opens `path` (never through a link) and maps all of it. The error is
  // "<path>: <system's reason>".
  static tl::expected<MappedFile, std::string> open(const std::filesystem::path& path);

  // Maps the first `size` bytes of an open file the caller has already checked; the
  // descriptor stays the caller's. The error is "<name>: <system's reason>".
  static tl::expected<MappedFile, std::string> map(int fd, std::size_t size,
                                                   const std::string& name);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void unmap();

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kavelo::files
