/*
 * Keeps a JSON file of which disk image is extracted at which mount point. Every public method
 * goes through update, which creates the folder, takes an exclusive flock on a sibling .lock file,
 * reads the whole record, lets a callback change the list and writes it back only when the
 * callback returns true. Paths are compared by attachment_key, so different spellings of one path
 * match.
 */
#include "platform/linux/image_attachments.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/linux/dirs.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

using Attachments = std::vector<ImageAttachments::Attachment>;

// Held while the descriptor is open; closing it releases the lock.
UniqueFd lock_file(const std::filesystem::path& path) {
  // The lock file is created with mode 0600 when missing and left in place; flock is retried when
  // a signal interrupts it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.valid()) {
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

// Far more than any number of attachments a user keeps; a larger record is damaged.
constexpr std::size_t max_record_bytes = 1u << 20;

// A missing or damaged record reads as no attachments.
Attachments read_record(const std::filesystem::path& file) {
  Attachments list;
  auto text = files::read_file(file, max_record_bytes);
  if (!text) return list;
  // With exceptions off, bad JSON parses to a discarded value, which is no array, so damaged text
  // reads as empty; entries lacking string image and mount_point fields are skipped one by one.
  auto json = nlohmann::json::parse(*text, nullptr, false);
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
  if (auto written = files::replace_file(file, json.dump(2) + "\n"); !written) {
    return tl::unexpected(file.string() + ": " + written.error());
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
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return tl::unexpected(std::string("no home directory"));
  return ImageAttachments(*cache / "KAVELO" / "disk-images.json");
}

template <typename Change>
tl::expected<void, std::string> ImageAttachments::update(Change change) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return tl::unexpected(file_.parent_path().string() + ": " + ec.message());
  // The lock is held from before the read until after the write, so concurrent changes cannot
  // interleave; "disk-images.json" is locked through "disk-images.lock".
  const UniqueFd lock = lock_file(std::filesystem::path(file_).replace_extension("lock"));
  if (!lock.valid()) return tl::unexpected(file_.string() + ": " + std::strerror(errno));
  Attachments list = read_record(file_);
  // A callback returning false means nothing changed, so the file is left untouched.
  if (!change(list)) return {};
  return write_record(file_, list);
}

tl::expected<void, std::string> ImageAttachments::add(const std::filesystem::path& image,
                                                      const std::filesystem::path& mount_point) {
  const std::string key = attachment_key(mount_point);
  Attachment added{attachment_key(image), key};
  return update([&](Attachments& list) {
    // One mount point holds one image: adding image B at /m after A leaves only B recorded at /m.
    std::erase_if(list, [&](const Attachment& a) { return a.mount_point == key; });
    list.push_back(added);
    return true;
  });
}

tl::expected<void, std::string> ImageAttachments::remove(const std::filesystem::path& mount_point) {
  const std::string key = attachment_key(mount_point);
  return update([&](Attachments& list) {
    // The file is rewritten only when a record went; removing an absent mount point succeeds.
    return std::erase_if(list, [&](const Attachment& a) { return a.mount_point == key; }) > 0;
  });
}

tl::expected<std::vector<std::string>, std::string> ImageAttachments::mount_points_of(
    const std::filesystem::path& image) {
  const std::string key = attachment_key(image);
  std::vector<std::string> found;
  auto updated = update([&](Attachments& list) {
    // symlink_status does not follow links, so a mount point that is now a link, a file or missing
    // counts as gone; the pruned list is written back only when something was dropped.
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
  // Goes through update for the lock alone; returning false never writes.
  auto read = update([&](Attachments& list) {
    for (const auto& a : list) found = found || a.mount_point == key;
    return false;
  });
  if (!read) return tl::unexpected(read.error());
  return found;
}

}  // namespace kavelo::platform::linux_desktop
