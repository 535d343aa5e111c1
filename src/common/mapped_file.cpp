/*
 * Maps files read-only with mmap and holds each mapping in a move-only MappedFile, which unmaps it
 * on destruction or on move-assignment. open gets a descriptor and the file's size, then hands
 * them to map. A POSIX mapping stays valid after its descriptor is closed.
 */
#include "common/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/unique_fd.hpp"

namespace kavelo::files {
namespace {

tl::unexpected<std::string> failure(const std::string& name) {
  // Must run directly after the failing system call, since strerror reads errno at this point.
  return tl::unexpected(name + ": " + std::strerror(errno));
}

}  // namespace

tl::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link; O_CLOEXEC keeps
  // the descriptor out of child processes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failure(path.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failure(path.string());
  return map(fd.get(), static_cast<std::size_t>(info.st_size), path.string());
}

tl::expected<MappedFile, std::string> MappedFile::map(int fd, std::size_t size,
                                                      const std::string& name) {
  MappedFile mapped;
  mapped.size_ = size;
  // mmap refuses a length of zero; an empty file needs no mapping.
  if (size == 0) return mapped;
  // PROT_READ with MAP_PRIVATE gives a view that cannot be written through to the file.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return failure(name);
  mapped.data_ = data;
  return mapped;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this check a self-move would unmap the mapping it then keeps.
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

void MappedFile::unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  // Clearing both fields makes a second unmap, as from assignment followed by destruction, do
  // nothing.
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kavelo::files
