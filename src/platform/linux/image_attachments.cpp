#include "platform/linux/image_attachments.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/dirs.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

using Attachments = std::vector<ImageAttachments::Attachment>;

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A missing or damaged record reads as no attachments.
Attachments read_record(const std::filesystem::path& file) {
  Attachments list;
  std::ifstream in(file, std::ios::binary);
  if (!in) return list;
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_array()) return list;
  for (const auto& item : json) {
    if (!item.is_object()) continue;
    auto image = item.find("image");
    auto mount = item.find("mount_point");
    if (image == item.end() || mount == item.end() || !image->is_string() || !mount->is_string()) {
      continue;
    }
    list.push_back({image->get<std::string>(), mount->get<std::string>()});
  }
  return list;
}

tl::expected<void, std::string> write_record(const std::filesystem::path& file,
                                             const Attachments& list) {
  auto json = nlohmann::json::array();
  for (const auto& a : list) json.push_back({{"image", a.image}, {"mount_point", a.mount_point}});
  const std::string text = json.dump(2) + "\n";
  const auto tmp = std::filesystem::path(file).replace_extension("tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return tl::unexpected(tmp.string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return tl::unexpected(tmp.string() + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    return tl::unexpected(file.string() + ": " + std::strerror(errno));
  }
  if (int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string attachment_key(const std::filesystem::path& path) {
  // Recorded as JSON text: bytes that are not UTF-8 are replaced, the same way on both sides
  // of every comparison.
  auto normal = std::filesystem::absolute(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return text::lossy_utf8(std::move(normal));
}

tl::expected<ImageAttachments, std::string> ImageAttachments::for_user() {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (auto home = home_dir()) {
    cache = *home / ".cache";
  } else {
    return tl::unexpected(std::string("no home directory"));
  }
  return ImageAttachments(cache / "KAVELO" / "disk-images.json");
}

template <typename Change>
tl::expected<void, std::string> ImageAttachments::update(Change change) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return tl::unexpected(file_.parent_path().string() + ": " + ec.message());
  FileLock lock(std::filesystem::path(file_).replace_extension("lock"));
  if (!lock.held()) return tl::unexpected(file_.string() + ": " + std::strerror(errno));
  Attachments list = read_record(file_);
  if (!change(list)) return {};
  return write_record(file_, list);
}

tl::expected<void, std::string> ImageAttachments::add(const std::filesystem::path& image,
                                                      const std::filesystem::path& mount_point) {
  const std::string key = attachment_key(mount_point);
  Attachment added{attachment_key(image), key};
  return update([&](Attachments& list) {
    std::erase_if(list, [&](const Attachment& a) { return a.mount_point == key; });
    list.push_back(added);
    return true;
  });
}

tl::expected<void, std::string> ImageAttachments::remove(const std::filesystem::path& mount_point) {
  const std::string key = attachment_key(mount_point);
  return update([&](Attachments& list) {
    return std::erase_if(list, [&](const Attachment& a) { return a.mount_point == key; }) > 0;
  });
}

tl::expected<std::vector<std::string>, std::string> ImageAttachments::mount_points_of(
    const std::filesystem::path& image) {
  const std::string key = attachment_key(image);
  std::vector<std::string> found;
  auto updated = update([&](Attachments& list) {
    auto gone = std::erase_if(list, [](const Attachment& a) {
      std::error_code ec;
      return !std::filesystem::is_directory(std::filesystem::symlink_status(a.mount_point, ec));
    });
    for (const auto& a : list) {
      if (a.image == key) found.push_back(a.mount_point);
    }
    return gone > 0;
  });
  if (!updated) return tl::unexpected(updated.error());
  return found;
}

tl::expected<bool, std::string> ImageAttachments::is_mount_point(
    const std::filesystem::path& mount_point) {
  const std::string key = attachment_key(mount_point);
  bool found = false;
  auto read = update([&](Attachments& list) {
    for (const auto& a : list) found = found || a.mount_point == key;
    return false;
  });
  if (!read) return tl::unexpected(read.error());
  return found;
}

}  // namespace kavelo::platform::linux_desktop
