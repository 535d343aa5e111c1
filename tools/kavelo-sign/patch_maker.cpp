/*
 * Makes a patch between two release folders. It lists the chosen bundles on both sides and merges
 * the two sorted lists into a table of removals, links, folders, whole files and deltas. It then
 * writes everything into a temporary file that is renamed over the output. The table is written
 * first with each data size set to 1. Then one zstd frame per whole or delta entry is appended in
 * table order, and the table is written again at offset 0 with the real sizes. An unchanged entry
 * leaves no row at all.
 */
#include "patch_maker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/mapped_file.hpp"
#include "common/unique_fd.hpp"
#include "release/file_list.hpp"
#include "release/patch_format.hpp"

namespace kavelo::sign {
namespace {

namespace fs = std::filesystem;
using installer::FileEntry;
using installer::PatchAction;
using installer::PatchEntry;

// A middle level with long-distance matching: deltas of large files stay small and a 500 MB
// release is patched in seconds.
constexpr int compression_level = 9;

tl::unexpected<std::string> fault(const std::string& what) {
  return tl::unexpected(what);
}

// errno is read when this is called, so it must come straight after the failing call.
tl::unexpected<std::string> system_fault(const std::string& what, int error = errno) {
  return tl::unexpected(what + ": " + std::strerror(error));
}

// Compresses one new file (against the old one for a delta) onto the end of `out`; returns
// the frame's size.
tl::expected<std::uint64_t, std::string> compress(int out, const fs::path& new_file,
                                                  const fs::path* old_file) {
  // The new file is mapped whole and compressed as one frame in one stream.
  auto fresh = files::MappedFile::open(new_file);
  if (!fresh) return tl::unexpected(fresh.error());
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return fault("out of memory");
  files::MappedFile old;
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, compression_level);
  // Frames carry no content checksum.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
  // The window fits the new file alone. For a delta it is widened by delta_window_log to cover the
  // old file as well.
  int window = installer::whole_window_log(fresh->size());
  if (old_file != nullptr) {
    auto mapped = files::MappedFile::open(*old_file);
    if (!mapped) return tl::unexpected(mapped.error());
    // `old` keeps the old mapping alive until the function returns, because the prefix below
    // refers to its memory rather than a copy.
    old = std::move(*mapped);
    window = installer::delta_window_log(old.size(), fresh->size());
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
  }
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window);
  // zstd uses a referenced prefix for the next frame only, so it is set after the parameters and
  // just before the single frame.
  if (old_file != nullptr) ZSTD_CCtx_refPrefix(cctx.get(), old.data(), old.size());
  // The pledged size is recorded in the frame header.
  ZSTD_CCtx_setPledgedSrcSize(cctx.get(), fresh->size());

  std::vector<char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer input{fresh->data(), fresh->size(), 0};
  std::uint64_t written = 0;
  // With ZSTD_e_end, a return of 0 means the frame is fully flushed. Each pass writes out whatever
  // the buffer received.
  for (;;) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    const std::size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left)) return fault(new_file.string() + ": " + ZSTD_getErrorName(left));
    auto sent = files::write_all(out, std::string_view(buffer.data(), output.pos));
    if (!sent) return system_fault("patch", sent.error());
    written += output.pos;
    if (left == 0) break;
  }
  return written;
}

tl::expected<std::uint32_t, std::string> mode_of(const fs::path& path) {
  struct stat info {};
  // lstat does not follow a link. Only the 0777 permission bits are kept, so setuid, setgid and
  // sticky bits never reach the patch.
  if (::lstat(path.c_str(), &info) != 0) return system_fault(path.string());
  return static_cast<std::uint32_t>(info.st_mode & 0777);
}

// What the patch says of an entry of the new list, given the old list's entry at the same path
// (or none); nothing when the entry is unchanged.
tl::expected<std::optional<PatchEntry>, std::string> change_of(const FileEntry& entry,
                                                               const FileEntry* old,
                                                               const fs::path& old_root,
                                                               const fs::path& new_root) {
  PatchEntry change;
  change.path = entry.path;
  if (entry.kind == FileEntry::Kind::link) {
    // A link is unchanged when its entry matches; its mode is never looked at.
    if (old != nullptr && *old == entry) return std::nullopt;
    change.action = PatchAction::link;
    change.target = entry.target;
    return change;
  }
  auto mode = mode_of(new_root / entry.path);
  if (!mode) return tl::unexpected(mode.error());
  change.mode = *mode;
  // If the old mode cannot be read, the result holds an error and compares unequal, so the entry
  // is sent as changed.
  const bool same_mode = old != nullptr && mode_of(old_root / entry.path) == *mode;
  if (old != nullptr && *old == entry && same_mode) return std::nullopt;
  if (entry.kind == FileEntry::Kind::folder) {
    change.action = PatchAction::folder;
    return change;
  }
  // A delta needs the old entry to have been a regular file and both sizes to pass delta_fits. A
  // folder or link that became a file, or a file too large, goes whole.
  const bool delta = old != nullptr && old->kind == FileEntry::Kind::file &&
                     installer::delta_fits(old->size, entry.size);
  change.action = delta ? PatchAction::patch : PatchAction::whole;
  change.output_size = entry.size;
  change.data_size = 1;  // counted in the placeholder table, filled in when compressed
  return change;
}

std::map<std::string, fs::path> bundles_in(const fs::path& root,
                                           const std::vector<std::string>& apps, bool present) {
  std::map<std::string, fs::path> bundles;
  for (const std::string& app : apps) {
    std::error_code ec;
    // For the old root, only apps whose bundle exists as a real folder are listed, so an app that
    // is new in this release simply has no old side. For the new root, every app is passed to
    // list_bundles.
    if (!present || fs::is_directory(fs::symlink_status(root / app, ec))) bundles[app] = root / app;
  }
  return bundles;
}

}  // namespace

tl::expected<PatchSummary, std::string> make_patch(const fs::path& old_root,
                                                   const fs::path& new_root,
                                                   const std::vector<std::string>& apps,
                                                   const fs::path& out) {
  auto old_list = installer::list_bundles(bundles_in(old_root, apps, true));
  if (!old_list) return fault(old_root.string() + ": " + old_list.error());
  auto new_list = installer::list_bundles(bundles_in(new_root, apps, false));
  if (!new_list) return fault(new_root.string() + ": " + new_list.error());

  // One pass over both sorted lists keeps the table in path order: an old entry the new list
  // lacks is removed, a new one is carried unless it is unchanged.
  const std::vector<FileEntry>& was = old_list->entries;
  const std::vector<FileEntry>& now = new_list->entries;
  PatchSummary summary;
  std::vector<PatchEntry> entries;
  std::size_t o = 0;
  std::size_t n = 0;
  while (o < was.size() || n < now.size()) {
    // An old path is removed when the new list is used up or when the old path sorts before the
    // current new one.
    if (n == now.size() || (o < was.size() && was[o].path < now[n].path)) {
      PatchEntry removal;
      removal.action = PatchAction::remove;
      removal.path = was[o++].path;
      entries.push_back(std::move(removal));
      continue;
    }
    const FileEntry* old = nullptr;
    // A matching path uses up the old entry, so each old entry is compared at most once.
    if (o < was.size() && was[o].path == now[n].path) old = &was[o++];
    auto change = change_of(now[n++], old, old_root, new_root);
    if (!change) return tl::unexpected(change.error());
    if (*change) entries.push_back(std::move(**change));
  }

  // The temporary file sits beside `out`, so the rename stays within one filesystem. After any
  // failure above, it is left behind, and the next run truncates it.
  const fs::path temporary = out.string() + ".partial";
  UniqueFd file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return system_fault(temporary.string());
  const std::string placeholder = installer::patch_header_and_table(entries);
  if (auto sent = files::write_all(file.get(), placeholder); !sent) {
    return system_fault(temporary.string(), sent.error());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PatchEntry& entry = entries[i];
    if (entry.action == PatchAction::whole || entry.action == PatchAction::patch) {
      const fs::path old_file = old_root / entry.path;
      auto size = compress(file.get(), new_root / entry.path,
                           entry.action == PatchAction::patch ? &old_file : nullptr);
      if (!size) return tl::unexpected(size.error());
      entry.data_size = *size;
      // Folders, links and removals carry no data, so they are only counted.
      ++(entry.action == PatchAction::patch ? summary.deltas : summary.wholes);
    } else {
      ++summary.others;
    }
  }
  const std::string table = installer::patch_header_and_table(entries);
  // pwrite at offset 0 leaves the file offset at the end, so the lseek below still measures the
  // whole file. The fsync comes before the rename.
  if (::pwrite(file.get(), table.data(), table.size(), 0) != static_cast<ssize_t>(table.size()) ||
      ::fsync(file.get()) != 0) {
    return system_fault(temporary.string());
  }
  summary.bytes = static_cast<std::uint64_t>(::lseek(file.get(), 0, SEEK_END));
  if (!file.close()) return system_fault(temporary.string());
  std::error_code ec;
  fs::rename(temporary, out, ec);
  if (ec) return fault(out.string() + ": " + ec.message());
  return summary;
}

}  // namespace kavelo::sign
