/*
 * Builds new bundle trees in their staging folders from a patch file, the old and new signed file
 * lists, and the installed base directory. build_from_patch opens the patch, reads its table and
 * runs a Builder. The Builder first checks every patch entry against the lists, then walks the new
 * list in order, making each folder, link and file. Files the patch carries are decompressed with
 * zstd, against the old file as a prefix for a delta; unchanged files are hard-linked from the
 * base or copied. Every written file is bounded and hashed through ListedFile and must match the
 * new list. Folders are made 0700 and given their final modes last, in reverse order of creation.
 */
#include "installer/patch_apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/files.hpp"
#include "common/mapped_file.hpp"
#include "common/unique_fd.hpp"
#include "release/digest.hpp"
#include "release/patch_format.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Read and copy buffers are 1 MiB each.
constexpr std::size_t chunk_bytes = 1u << 20;

tl::unexpected<std::string> failed(const std::string& what) {
  return tl::unexpected(what);
}

// Reads errno, so it must be called right after the failing call, before anything else can reset
// it.
tl::unexpected<std::string> system_failed(const std::string& what) {
  return tl::unexpected(what + ": " + std::strerror(errno));
}

// Example: "A.app/Contents/Info.plist" splits into "A.app/Contents" and "Info.plist"; a path
// without a slash has an empty parent.
std::pair<std::string_view, std::string_view> split_parent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Opens folders below one root descriptor, one component at a time and never through a link.
// The last folder opened stays open, since sorted paths mostly share it with the next.
class Tree {
 public:
  explicit Tree(int root) : root_(root) {}

  // Returns the root itself for an empty path. Each component is opened with O_NOFOLLOW, so a link
  // anywhere along the path fails the open. The descriptor returned stays owned by the Tree and is
  // valid only until the next call for a different path.
  tl::expected<int, std::string> folder(std::string_view relative) {
    if (relative.empty()) return root_;
    if (relative == cached_path_) return cached_.get();
    UniqueFd current;
    int at = root_;
    std::size_t start = 0;
    // Using <= includes the last component. A path ending in '/' yields an empty final name, which
    // the open refuses.
    while (start <= relative.size()) {
      std::size_t slash = relative.find('/', start);
      if (slash == std::string_view::npos) slash = relative.size();
      const std::string name(relative.substr(start, slash - start));
      UniqueFd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return system_failed(std::string(relative));
      current = std::move(next);
      at = current.get();
      start = slash + 1;
    }
    // Only a fully opened path replaces the cache; a failure leaves the previous one in place.
    cached_ = std::move(current);
    cached_path_.assign(relative);
    return cached_.get();
  }

 private:
  int root_;
  UniqueFd cached_;
  std::string cached_path_;
};

// A new file written piece by piece: never longer than the signed list says, hashed on the
// way, so that the finished file is proved against the list without reading it again.
class ListedFile {
 public:
  // want is held by reference, so the entry must outlive this object. Entries come from the job's
  // lists.
  ListedFile(int fd, const FileEntry& want) : fd_(fd), want_(want) {}

  enum class Put { ok, too_large, failed };
  Put put(const char* data, std::size_t size) {
    // Counting before writing means a chunk that would pass the listed size is refused unwritten.
    // Example: a 10-byte entry accepts 6 and then 4 bytes, but refuses a further 1.
    written_ += size;
    if (written_ > want_.size) return Put::too_large;
    hash_.update(std::string_view(data, size));
    return files::write_all(fd_, std::string_view(data, size)) ? Put::ok : Put::failed;
  }
  // Size and digest must both match, so output that is too short fails here even though every put
  // succeeded.
  bool matches() const { return written_ == want_.size && hash_.hex() == want_.sha256; }

 private:
  int fd_;
  const FileEntry& want_;
  Sha256 hash_;
  std::uint64_t written_ = 0;
};

class Builder {
 public:
  Builder(const PatchJob& job, int patch_fd) : job_(job), patch_fd_(patch_fd) {}

  // Runs three passes: index and check, make in list order, then set folder modes.
  tl::expected<void, std::string> run(const PatchTable& table) {
    // A later duplicate path overwrites the earlier one in these maps.
    for (const FileEntry& entry : job_.old_list->entries) old_[entry.path] = &entry;
    for (const FileEntry& entry : job_.new_list->entries) new_[entry.path] = &entry;
    for (const PatchEntry& entry : table.entries) {
      if (auto fits = check(entry); !fits) return fits;
      // Each checked entry is indexed by path, so make finds its change in one lookup.
      patched_[entry.path] = &entry;
    }
    for (const FileEntry& entry : job_.new_list->entries) {
      // The flag is read before each entry, and cancelling stops at the next one.
      if (job_.cancelled && job_.cancelled()) return failed("cancelled");
      if (auto made = make(entry); !made) return failed(made.error());
    }
    // Folders get their own modes last: a read-only folder would refuse what goes in it.
    for (auto it = folder_modes_.rbegin(); it != folder_modes_.rend(); ++it) {
      // Reverse creation order sets children before parents, so a parent whose final mode denies
      // search cannot block reaching folders inside it.
      const auto [parent_path, name] = split_parent(it->first);
      if (parent_path.empty()) {
        // A bundle root is changed through its own descriptor in roots_.
        if (::fchmod(roots_.at(it->first).get(), it->second) != 0) {
          return system_failed(it->first);
        }
        continue;
      }
      auto parent = staging_folder(parent_path);
      if (!parent) return failed(parent.error());
      if (::fchmodat(*parent, std::string(name).c_str(), it->second, 0) != 0) {
        return system_failed(it->first);
      }
    }
    return {};
  }

 private:
  // The patch may only say what the new list says.
  tl::expected<void, std::string> check(const PatchEntry& entry) const {
    // The bundle is the first path component; a path without a slash is itself a bundle.
    const auto bundle = entry.path.substr(0, entry.path.find('/'));
    if (entry.action == PatchAction::remove) {
      // A removal is allowed only for a path the old list has and the new one lacks. It makes
      // nothing itself, since make works from the new list alone.
      if (new_.contains(entry.path) || !old_.contains(entry.path)) {
        return failed("patch removes " + entry.path + ", which the releases do not say");
      }
      return {};
    }
    // This check comes after the removal case, so removals are not limited to the bundles being
    // built.
    if (!job_.staging.contains(bundle)) return failed("patch names another bundle: " + bundle);
    auto listed = new_.find(entry.path);
    if (listed == new_.end()) return failed("patch adds " + entry.path + ", which is not listed");
    const FileEntry& want = *listed->second;
    const bool fits = [&] {
      switch (entry.action) {
        case PatchAction::folder:
          return want.kind == FileEntry::Kind::folder;
        case PatchAction::link:
          return want.kind == FileEntry::Kind::link && want.target == entry.target;
        case PatchAction::whole:
        case PatchAction::patch:
          // Example: a listed 4096-byte executable file fits only an entry with output_size 4096
          // whose mode has the owner-execute bit.
          return want.kind == FileEntry::Kind::file && want.size == entry.output_size &&
                 want.executable == ((entry.mode & S_IXUSR) != 0);
        case PatchAction::remove:
          break;
      }
      return false;
    }();
    if (!fits) return failed("patch entry " + entry.path + " differs from the list");
    // A delta needs an old regular file to serve as its prefix. delta_fits bounds the window from
    // the two sizes.
    if (entry.action == PatchAction::patch) {
      auto old = old_.find(entry.path);
      if (old == old_.end() || old->second->kind != FileEntry::Kind::file) {
        return failed("patch has no old file for " + entry.path);
      }
      if (!delta_fits(old->second->size, entry.output_size)) {
        return failed("patch window too large for " + entry.path);
      }
    }
    return {};
  }

  tl::expected<void, std::string> make(const FileEntry& want) {
    const auto [parent_path, name_view] = split_parent(want.path);
    const std::string name(name_view);
    const PatchEntry* change = nullptr;
    if (auto it = patched_.find(want.path); it != patched_.end()) change = it->second;
    const FileEntry* old = nullptr;
    if (auto it = old_.find(want.path); it != old_.end()) old = it->second;
    // An entry the patch does not touch is taken from the installed base, so it must be identical
    // in both lists.
    if (change == nullptr && (old == nullptr || !(*old == want))) {
      return failed("patch does not make " + want.path);
    }

    // Top-level entries are the bundles themselves.
    if (parent_path.empty()) return make_bundle(want, change);
    if (!roots_.contains(want.path.substr(0, want.path.find('/')))) {
      return failed(want.path + " is outside the bundles being built");
    }
    auto parent = staging_folder(parent_path);
    if (!parent) return failed(parent.error());

    switch (want.kind) {
      case FileEntry::Kind::folder: {
        // Made 0700 so that contents can be added whatever the final mode is; that mode is
        // recorded for the last pass.
        if (::mkdirat(*parent, name.c_str(), 0700) != 0) return system_failed(want.path);
        auto mode = change != nullptr ? tl::expected<mode_t, std::string>(change->mode)
                                      : base_mode(parent_path, name);
        if (!mode) return failed(mode.error());
        folder_modes_.push_back({want.path, *mode});
        return {};
      }
      case FileEntry::Kind::link:
        if (::symlinkat(want.target.c_str(), *parent, name.c_str()) != 0) {
          return system_failed(want.path);
        }
        return {};
      case FileEntry::Kind::file:
        // Carried files are written from the patch; the others are linked or copied from the base.
        if (change != nullptr) return write_file(*parent, name, want, *change);
        return link_file(*parent, parent_path, name, want);
    }
    return {};
  }

  tl::expected<void, std::string> make_bundle(const FileEntry& want, const PatchEntry* change) {
    // job_.staging is keyed by bundle name. Its path must not exist yet, or mkdirat fails.
    auto place = job_.staging.find(want.path);
    if (want.kind != FileEntry::Kind::folder || place == job_.staging.end()) {
      return failed(want.path + " is not a bundle being built");
    }
    const fs::path staging = place->second;
    UniqueFd parent(::open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return system_failed(staging.parent_path().string());
    const std::string name = staging.filename().string();
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return system_failed(staging.string());
    UniqueFd root(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return system_failed(staging.string());
    auto mode = change != nullptr ? tl::expected<mode_t, std::string>(change->mode)
                                  : base_mode({}, want.path);
    if (!mode) return failed(mode.error());
    folder_modes_.push_back({want.path, *mode});
    roots_[want.path] = std::move(root);
    // Drops any Tree built over an earlier root descriptor for this bundle, so later lookups use
    // the new one.
    trees_.erase(want.path);
    return {};
  }

  // A folder of a bundle being built, by its path from the install directory.
  tl::expected<int, std::string> staging_folder(std::string_view path) {
    // The bundle's Tree is made on first use from its root in roots_, whose presence make has
    // already checked.
    const auto slash = path.find('/');
    const std::string bundle(path.substr(0, slash));
    auto it = trees_.find(bundle);
    if (it == trees_.end()) {
      it = trees_.emplace(bundle, std::make_unique<Tree>(roots_.at(bundle).get())).first;
    }
    return it->second->folder(slash == std::string_view::npos ? std::string_view()
                                                              : path.substr(slash + 1));
  }

  tl::expected<int, std::string> base_folder(std::string_view parent_path) {
    // The base directory is opened only once, on the first unchanged file or mode lookup.
    if (!base_root_.valid()) {
      base_root_ = UniqueFd(::open(job_.base_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!base_root_.valid()) return system_failed(job_.base_dir.string());
      base_ = std::make_unique<Tree>(base_root_.get());
    }
    return base_->folder(parent_path);
  }

  tl::expected<mode_t, std::string> base_mode(std::string_view parent_path,
                                              const std::string& name) {
    auto parent = base_folder(parent_path);
    if (!parent) return tl::unexpected(parent.error());
    struct stat info {};
    if (::fstatat(*parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return system_failed(name);
    }
    // Keeps the permission bits, including setuid, setgid and sticky, and masks off the file type.
    return info.st_mode & 07777;
  }

  // An unchanged file: the installed one, checked against the old list a moment ago, is
  // linked; where links are refused it is copied and hashed on the way.
  tl::expected<void, std::string> link_file(int parent, std::string_view parent_path,
                                            const std::string& name, const FileEntry& want) {
    auto base_parent = base_folder(parent_path);
    if (!base_parent) return failed(base_parent.error());
    // A hard link shares data and mode with the installed file, so nothing is copied or hashed.
    if (::linkat(*base_parent, name.c_str(), parent, name.c_str(), 0) == 0) return {};
    // Only errors meaning links are refused fall back to copying; any other error fails the entry.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) {
      return system_failed(want.path);
    }
    UniqueFd in(::openat(*base_parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return system_failed(want.path);
    struct stat info {};
    // fstat on the open descriptor checks the same file that will be read.
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return failed(want.path + " is not a file");
    }
    UniqueFd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return system_failed(want.path);
    ListedFile copy(out.get(), want);
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_failed(want.path);
      if (n == 0) break;
      switch (copy.put(buffer.data(), static_cast<std::size_t>(n))) {
        case ListedFile::Put::ok:
          break;
        case ListedFile::Put::too_large:
          // Reading more bytes than listed means the source grew. Too few bytes or a different
          // digest is caught by matches below.
          return failed(want.path + " changed while it was copied");
        case ListedFile::Put::failed:
          return system_failed(want.path);
      }
    }
    if (!copy.matches()) return failed(want.path + " changed while it was copied");
    // The copy takes the base file's permission bits. close is checked because a write error can
    // surface there.
    if (::fchmod(out.get(), info.st_mode & 07777) != 0 || !out.close()) {
      return system_failed(want.path);
    }
    return {};
  }

  // A file the patch carries: its zstd frame decompressed (against the old file's bytes for a
  // delta) straight into the new file, bounded by the size the signed list gives.
  tl::expected<void, std::string> write_file(int parent, const std::string& name,
                                             const FileEntry& want, const PatchEntry& change) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) return failed("out of memory");
    // The old file's bytes, mapped: zstd reads the prefix from memory as the matches need it.
    files::MappedFile old_bytes;
    // A whole file's window comes from its output size alone; a delta replaces it below.
    int window = whole_window_log(change.output_size);
    if (change.action == PatchAction::patch) {
      const FileEntry& old = *old_.at(want.path);
      const auto [old_parent_path, ignored] = split_parent(want.path);
      auto base_parent = base_folder(old_parent_path);
      if (!base_parent) return failed(base_parent.error());
      UniqueFd old_file(::openat(*base_parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!old_file.valid()) return system_failed(want.path);
      struct stat info {};
      // The installed file must be regular and exactly the old listed size, because the delta
      // reads it as its prefix.
      if (::fstat(old_file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
          static_cast<std::uint64_t>(info.st_size) != old.size) {
        return failed(want.path + " is not the installed file the patch expects");
      }
      auto mapped =
          files::MappedFile::map(old_file.get(), static_cast<std::size_t>(old.size), want.path);
      if (!mapped) return failed(mapped.error());
      old_bytes = std::move(*mapped);
      window = delta_window_log(old.size, change.output_size);
      // The prefix points into the mapping, so old_bytes, a local here, must stay alive until
      // decompression ends.
      if (ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), old_bytes.data(), old_bytes.size()))) {
        return failed("cannot use the old " + want.path);
      }
    }
    // windowLogMax caps the memory a frame may ask for, so a frame needing a larger window is
    // refused.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, window))) {
      return failed("bad window for " + want.path);
    }

    UniqueFd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return system_failed(want.path);
    ListedFile result(out.get(), want);
    std::vector<char> in_buffer(chunk_bytes);
    std::vector<char> out_buffer(ZSTD_DStreamOutSize());
    // Holds ZSTD_decompressStream's result: 0 once the frame is complete, nonzero while more is
    // due. Starting at 1 marks the frame as unfinished.
    std::size_t last = 1;
    // One step of the frame: what it decompresses from `input` goes into the new file.
    auto step = [&](ZSTD_inBuffer& input) -> tl::expected<std::size_t, std::string> {
      ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
      last = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(last)) {
        return failed("patch data for " + want.path + ": " + ZSTD_getErrorName(last));
      }
      switch (result.put(out_buffer.data(), output.pos)) {
        case ListedFile::Put::ok:
          return output.pos;
        case ListedFile::Put::too_large:
          return failed("patch makes " + want.path + " too large");
        case ListedFile::Put::failed:
          return system_failed(want.path);
      }
      return output.pos;
    };
    // The frame's bytes lie at data_offset in the patch file. pread reads them without moving the
    // file position.
    std::uint64_t left = change.data_size;
    std::uint64_t offset = change.data_offset;
    while (left > 0) {
      if (job_.cancelled && job_.cancelled()) return failed("cancelled");
      const std::size_t want_bytes =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes));
      const ssize_t n =
          ::pread(patch_fd_, in_buffer.data(), want_bytes, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Getting zero bytes before data_size is reached means the patch is shorter than its table
      // says.
      if (n <= 0) return system_failed("patch");
      offset += static_cast<std::size_t>(n);
      left -= static_cast<std::size_t>(n);
      ZSTD_inBuffer input{in_buffer.data(), static_cast<std::size_t>(n), 0};
      while (input.pos < input.size) {
        // Input left over after the frame has ended is refused rather than ignored.
        if (last == 0) return failed("patch data for " + want.path + " has bytes after its frame");
        if (auto stepped = step(input); !stepped) return tl::unexpected(stepped.error());
      }
    }
    // A frame may still hold output after its last input byte.
    while (last != 0) {
      // Flushes with empty input until the frame reports done. A step that produces nothing while
      // unfinished means the frame is cut short.
      ZSTD_inBuffer input{nullptr, 0, 0};
      auto stepped = step(input);
      if (!stepped) return tl::unexpected(stepped.error());
      if (*stepped == 0 && last != 0) return failed("patch data for " + want.path + " ends early");
    }
    if (!result.matches()) return failed("patch makes " + want.path + " unlike the list");
    // Carried files take the patch entry's mode, not the base file's.
    if (::fchmod(out.get(), change.mode) != 0 || !out.close()) return system_failed(want.path);
    return {};
  }

  const PatchJob& job_;
  int patch_fd_;
  std::unordered_map<std::string, const FileEntry*> old_;
  std::unordered_map<std::string, const FileEntry*> new_;
  std::unordered_map<std::string, const PatchEntry*> patched_;
  std::map<std::string, UniqueFd> roots_;
  std::map<std::string, std::unique_ptr<Tree>> trees_;
  UniqueFd base_root_;
  std::unique_ptr<Tree> base_;
  std::vector<std::pair<std::string, mode_t>> folder_modes_;
};

}  // namespace

tl::expected<void, std::string> build_from_patch(const PatchJob& job) {
  // O_NOFOLLOW refuses a patch path that is itself a link.
  UniqueFd patch(::open(job.patch.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!patch.valid()) return system_failed("patch");
  auto table = read_patch_table(patch.get());
  if (!table) return tl::unexpected(table.error());
  // The patch descriptor outlives the builder, which reads from it by pread.
  Builder builder(job, patch.get());
  return builder.run(*table);
}

}  // namespace kavelo::installer
