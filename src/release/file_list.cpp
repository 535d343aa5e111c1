/*
 * Builds, writes, reads and checks lists of the folders, files and links inside application
 * bundles, and compares bundles on disk with such a list. scan walks the bundles with lstat into
 * path-sorted Found nodes. list_bundles turns these into entries and hashes the files on several
 * threads, and compare_bundles merges a scan with an expected list into missing, extra and changed
 * paths. file_list_text and parse_file_list convert to and from JSON format 1, and check_entries
 * holds both parsed and produced lists to the same path, order and field rules.
 */
#include "release/file_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "common/json.hpp"
#include "common/record_decoding.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "release/digest.hpp"
#include "release/names.hpp"

namespace kavelo::installer {
namespace fs = std::filesystem;

namespace {

using Fault = tl::unexpected<std::string>;
using Kind = FileEntry::Kind;

// Link targets longer than this are rejected by check_entries.
constexpr std::size_t max_target_bytes = 1024;
// Each hashing thread owns one buffer of this size.
constexpr std::size_t hash_chunk = 1u << 20;

// The same text serves as the JSON "kind" value and in error messages; the return after the switch
// covers values outside the enum.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::folder:
      return "folder";
    case Kind::file:
      return "file";
    case Kind::link:
      return "link";
  }
  return "folder";
}

// Exactly 64 digits in lower case; upper case is rejected in a list even though same_digest
// accepts it on the expected side.
bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The path is quoted as a compact JSON string, so messages read like ` at "A.app/x"` and odd
// characters show escaped.
std::string at(const std::string& path) {
  return " at " + json::compact_replacing(path);
}

// The path rule: a safe bundle name first, then plain components, all within the bounds.
std::optional<std::string> path_fault(std::string_view path) {
  if (path.empty()) return "empty path";
  if (path.size() > max_list_path_bytes) return "path too long";
  if (path.find('\0') != std::string_view::npos) return "NUL in path";
  if (path.front() == '/') return "absolute path";
  std::size_t depth = 0;
  std::size_t start = 0;
  for (;;) {
    // end is the next slash or the end of the path; "A.app/Contents/x" yields three parts and
    // depth 3.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // An empty part catches "a//b" and a trailing "a/"; "." and ".." would leave or repeat a
    // folder.
    if (part.empty() || part == "." || part == "..") return "bad path component";
    if (part.size() > max_list_name_bytes) return "path component too long";
    // Only the first part, the bundle's own name, must pass safe_name.
    if (depth == 0 && !safe_name(part)) return "bad bundle name";
    if (++depth > max_list_depth) return "path too deep";
    if (end == path.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// "A.app/x" gives "A.app"; a path without a slash gives an empty parent, which marks a bundle
// root.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Everything parse_file_list promises beyond the JSON shape; list_bundles holds its own
// result to it too, so that what it writes can always be read back.
tl::expected<void, std::string> check_entries(const std::vector<FileEntry>& entries) {
  if (entries.size() > max_list_entries) return Fault("too many entries");
  // The entries before the one checked are sorted, so its parent is found by bisection (no
  // hash table, whose buckets chosen names could flood).
  auto is_folder = [&entries](std::size_t before, std::string_view path) {
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(before);
    const auto found =
        std::lower_bound(entries.begin(), end, path,
                         [](const FileEntry& entry, std::string_view p) { return entry.path < p; });
    return found != end && found->path == path && found->kind == Kind::folder;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& entry = entries[i];
    if (auto fault = path_fault(entry.path)) return Fault(*fault + at(entry.path));
    // A strict byte-wise less-than rejects both a repeated path and one out of order.
    if (i > 0 && !(entries[i - 1].path < entry.path)) {
      return Fault("entries not sorted or repeated" + at(entry.path));
    }
    const std::string_view parent = parent_of(entry.path);
    // A root must be a folder, and any deeper entry must have its parent listed as a folder. The
    // parent is a prefix of the child, so it sorts before it and lies inside the searched range.
    if (parent.empty() ? entry.kind != Kind::folder : !is_folder(i, parent)) {
      return Fault((parent.empty() ? "bundle is not a folder" : "entry outside a listed folder") +
                   at(entry.path));
    }
    // Only files need a digest; a sha256 on other kinds is not examined.
    if (entry.kind == Kind::file && !lower_hex_digest(entry.sha256)) {
      return Fault("bad sha256" + at(entry.path));
    }
    // A link needs a target that is non-empty, at most 1024 bytes and free of NUL.
    if (entry.kind == Kind::link &&
        (entry.target.empty() || entry.target.size() > max_target_bytes ||
         entry.target.find('\0') != std::string::npos)) {
      return Fault("bad link target" + at(entry.path));
    }
  }
  return {};
}

tl::expected<Kind, std::string> kind_from_json(const Json& value) {
  auto name = json::as_string(value);
  if (!name) return Fault(name.error());
  for (Kind kind : {Kind::folder, Kind::file, Kind::link}) {
    if (*name == kind_name(kind)) return kind;
  }
  return Fault("unknown kind `" + *name + "`");
}

tl::expected<FileEntry, std::string> entry_from_json(const Json& value) {
  // Read failures at this point are reported without a path, since the path may not be known yet.
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  FileEntry entry;
  auto decoded = json::first_fault({
      json::read_member(value, "path", json::as_string, entry.path),
      json::read_member(value, "kind", kind_from_json, entry.kind),
  });
  if (!decoded) return Fault(decoded.error());
  // Each expected member has been read successfully, so a member count above the kind's number
  // means an extra member: a file with six members fails as "unexpected member for a file".
  std::size_t expected_members = 2;
  if (entry.kind == Kind::file) {
    decoded = json::first_fault({
        json::read_member(value, "size", json::as_u64, entry.size),
        json::read_member(value, "sha256", json::as_string, entry.sha256),
        json::read_member(value, "executable", json::as_bool, entry.executable),
    });
    expected_members = 5;
  } else if (entry.kind == Kind::link) {
    decoded = json::read_member(value, "target", json::as_string, entry.target);
    expected_members = 3;
  }
  // Errors from the kind-specific members carry the entry's path.
  if (!decoded) return Fault(decoded.error() + at(entry.path));
  if (value.size() != expected_members) {
    return Fault(std::string("unexpected member for a ") + kind_name(entry.kind) + at(entry.path));
  }
  return entry;
}

// Runs work(0) .. work(count - 1) on as many threads as there are cores.
template <typename Work>
void in_parallel(std::size_t count, Work work) {
  // min(count, cores) threads in all, with at least one even when hardware_concurrency reports 0;
  // with 3 items and 8 cores that is the caller plus 2 pool threads.
  const std::size_t threads =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    std::vector<unsigned char> buffer(hash_chunk);
    // The atomic counter hands out each index exactly once across threads, and every thread keeps
    // its own hash buffer.
    for (std::size_t i = next++; i < count; i = next++) work(i, buffer);
  };
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  // The caller works as one of the threads; the jthreads join when pool goes out of scope, so all
  // work is done before this returns. A count of 0 starts nothing.
  if (count > 0) run();
}

tl::expected<std::string, std::string> hash_file(const fs::path& path,
                                                 std::span<unsigned char> buffer) {
  // O_NOFOLLOW makes the open fail if the scanned file has since become a link.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return Fault(std::strerror(errno));
  return sha256_of(file.get(), buffer);
}

// A node found on disk. `other` marks what is neither folder, file nor link.
struct Found {
  FileEntry entry;
  fs::path where;
  bool other = false;
};

// With fails, a missing bundle root is an error; with skipped, the root adds no nodes, so a
// comparison reports all of that bundle's entries as missing.
enum class Absent { fails, skipped };

// Every node under the given bundles, links not followed, sorted by path.
tl::expected<std::vector<Found>, std::string> scan(const std::map<std::string, fs::path>& bundles,
                                                   Absent absent) {
  std::vector<Found> found;
  // Works as a stack, so the walk is depth first; the final sort makes the visiting order
  // irrelevant.
  std::vector<std::size_t> folders;  // indices into `found` still to open
  auto add = [&](std::string path, const fs::path& where) -> tl::expected<void, std::string> {
    struct stat info {};
    // lstat describes a link itself, so links are recorded and never followed.
    if (::lstat(where.c_str(), &info) != 0) {
      return Fault(std::string(std::strerror(errno)) + at(path));
    }
    Found node;
    node.entry.path = std::move(path);
    node.where = where;
    if (S_ISDIR(info.st_mode)) {
      node.entry.kind = Kind::folder;
      // found.size() is the index the node is about to take.
      folders.push_back(found.size());
    } else if (S_ISREG(info.st_mode)) {
      node.entry.kind = Kind::file;
      node.entry.size = static_cast<std::uint64_t>(info.st_size);
      // Only the owner's execute bit counts as executable.
      node.entry.executable = (info.st_mode & S_IXUSR) != 0;
    } else if (S_ISLNK(info.st_mode)) {
      node.entry.kind = Kind::link;
      std::error_code ec;
      node.entry.target = fs::read_symlink(where, ec).string();
      if (ec) return Fault(ec.message() + at(node.entry.path));
    } else {
      node.other = true;
    }
    found.push_back(std::move(node));
    // The cap is checked after each node and counts all bundles together.
    if (found.size() > max_list_entries) return Fault("too many entries");
    return {};
  };

  for (const auto& [name, root] : bundles) {
    std::error_code ec;
    // A dangling link at a root still exists under symlink_status; a status error also counts as
    // absent.
    if (!fs::exists(fs::symlink_status(root, ec))) {
      if (absent == Absent::skipped) continue;
      return Fault("bundle not found" + at(name));
    }
    // The root is named by its map key, not by its file name on disk.
    if (auto added = add(name, root); !added) return Fault(added.error());
    while (!folders.empty()) {
      const std::size_t index = folders.back();
      folders.pop_back();
      // Copies, not references: add pushes into found, which may reallocate and move the node.
      const fs::path where = found[index].where;
      const std::string prefix = found[index].entry.path + "/";
      fs::directory_iterator it(where, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name_text = it->path().filename().string();
        // A name that is not valid UTF-8 stops the scan, reported in lossy form.
        if (!text::is_valid_utf8(name_text)) {
          return Fault("file name is not UTF-8" + at(prefix + text::lossy_utf8(name_text)));
        }
        if (auto added = add(prefix + name_text, it->path()); !added) {
          return Fault(added.error());
        }
      }
      // A folder that cannot be listed, or fails part-way, stops the scan.
      if (ec) return Fault(ec.message() + at(found[index].entry.path));
    }
  }
  // Byte-wise order by path, the same order that check_entries demands.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.entry.path < b.entry.path; });
  return found;
}

}  // namespace

std::string file_list_text(const FileList& list) {
  Json entries = Json::array();
  for (const FileEntry& entry : list.entries) {
    // The members written for each kind match the counts entry_from_json expects, so the text
    // reads back.
    Json item = {{"path", entry.path}, {"kind", kind_name(entry.kind)}};
    if (entry.kind == Kind::file) {
      item["size"] = entry.size;
      item["sha256"] = entry.sha256;
      item["executable"] = entry.executable;
    } else if (entry.kind == Kind::link) {
      item["target"] = entry.target;
    }
    entries.push_back(std::move(item));
  }
  const Json document = {{"format", 1}, {"entries", std::move(entries)}};
  // Lists this module reads or makes are UTF-8 throughout; anything else is written replaced
  // rather than thrown.
  return json::compact_replacing(document);
}

tl::expected<FileList, std::string> parse_file_list(std::string_view text) {
  auto fail = [](const std::string& fault) { return Fault("file list: " + fault); };
  // The size limit is checked before parsing, so an oversized text is never parsed.
  if (text.size() > max_list_bytes) return fail("too large");
  auto value = json::parse_strict(text);
  if (!value) return fail(value.error());
  if (auto object = json::expect_object(*value); !object) return fail(object.error());
  std::uint64_t format = 0;
  if (auto read = json::read_member(*value, "format", json::as_u64, format); !read) {
    return fail(read.error());
  }
  // Only format 1 is known.
  if (format != 1) return fail("unknown format " + std::to_string(format));
  auto entries = value->find("entries");
  if (entries == value->end()) return fail("missing field `entries`");
  if (!entries->is_array()) {
    return fail("invalid type: " + json::describe(*entries) + ", expected a sequence");
  }
  // Exactly two members, "format" and "entries", are allowed.
  if (value->size() != 2) return fail("unexpected member");
  // The count is checked before any entry is decoded.
  if (entries->size() > max_list_entries) return fail("too many entries");

  FileList list;
  list.entries.reserve(entries->size());
  for (const Json& item : *entries) {
    auto entry = entry_from_json(item);
    if (!entry) return fail(entry.error());
    list.entries.push_back(std::move(*entry));
  }
  if (auto checked = check_entries(list.entries); !checked) return fail(checked.error());
  return list;
}

tl::expected<FileList, std::string> list_bundles(const std::map<std::string, fs::path>& bundles) {
  // Every named bundle must exist.
  auto found = scan(bundles, Absent::fails);
  if (!found) return Fault(found.error());
  FileList list;
  list.entries.reserve(found->size());
  for (Found& node : *found) {
    // Anything that is not a folder, file or link, such as a socket, makes listing fail.
    if (node.other) return Fault("not a file, folder or link" + at(node.entry.path));
    list.entries.push_back(std::move(node.entry));
  }
  // One slot per entry lets threads record faults without a lock; the first fault in path order is
  // the one returned.
  std::vector<std::string> faults(list.entries.size());
  in_parallel(list.entries.size(), [&](std::size_t i, std::span<unsigned char> buffer) {
    FileEntry& entry = list.entries[i];
    if (entry.kind != Kind::file) return;
    // found and entries share one order, and only each node's entry was moved out, so where is
    // still valid.
    auto digest = hash_file((*found)[i].where, buffer);
    if (digest) {
      entry.sha256 = std::move(*digest);
    } else {
      faults[i] = digest.error() + at(entry.path);
    }
  });
  for (const std::string& fault : faults) {
    if (!fault.empty()) return Fault(fault);
  }
  // This catches what the scan allows but the list rules do not, such as a bundle name that fails
  // safe_name or a root that is a file.
  if (auto checked = check_entries(list.entries); !checked) return Fault(checked.error());
  return list;
}

tl::expected<FileDamage, std::string> compare_bundles(
    const FileList& expected, const std::map<std::string, fs::path>& bundles) {
  // Bundles that do not exist are compared as empty.
  auto found = scan(bundles, Absent::skipped);
  if (!found) return Fault(found.error());

  // One pass over both sorted sequences; files alike in everything but content wait for
  // their digests.
  FileDamage damage;
  std::vector<std::pair<const FileEntry*, const Found*>> to_hash;
  const auto& want = expected.entries;
  const auto& have = *found;
  std::size_t w = 0;
  std::size_t h = 0;
  while (w < want.size() || h < have.size()) {
    // Both sequences are sorted, so a smaller listed path cannot appear later on disk. For listed
    // A, A/x, A/y and found A, A/y, A/z, A/x is missing, A/z is extra and A/y is compared.
    if (h == have.size() || (w < want.size() && want[w].path < have[h].entry.path)) {
      damage.missing.push_back(want[w++].path);
      continue;
    }
    if (w == want.size() || have[h].entry.path < want[w].path) {
      damage.extra.push_back(have[h++].entry.path);
      continue;
    }
    const FileEntry& listed = want[w++];
    const Found& node = have[h++];
    const FileEntry& actual = node.entry;
    // A node of another type, a different kind, link target, size or owner execute bit is a change
    // found without hashing; folders of matching kind always agree.
    if (node.other || listed.kind != actual.kind ||
        (listed.kind == Kind::link && listed.target != actual.target) ||
        (listed.kind == Kind::file &&
         (listed.size != actual.size || listed.executable != actual.executable))) {
      damage.changed.push_back(listed.path);
    } else if (listed.kind == Kind::file) {
      // These pointers stay valid because neither sequence is changed after this loop.
      to_hash.emplace_back(&listed, &node);
    }
  }

  std::vector<std::string> faults(to_hash.size());
  // char rather than vector<bool>, whose packed bits would make writes from different threads
  // collide.
  std::vector<char> differs(to_hash.size(), 0);
  in_parallel(to_hash.size(), [&](std::size_t i, std::span<unsigned char> buffer) {
    auto digest = hash_file(to_hash[i].second->where, buffer);
    if (!digest) {
      faults[i] = digest.error() + at(to_hash[i].first->path);
    } else if (!same_digest(*digest, to_hash[i].first->sha256)) {
      differs[i] = 1;
    }
  });
  // One unreadable file fails the whole comparison rather than counting as changed.
  for (const std::string& fault : faults) {
    if (!fault.empty()) return Fault(fault);
  }
  for (std::size_t i = 0; i < to_hash.size(); ++i) {
    if (differs[i]) damage.changed.push_back(to_hash[i].first->path);
  }
  // Paths that differ only by digest are appended after the others, so changed is sorted again;
  // missing and extra are already in order from the merge.
  std::sort(damage.changed.begin(), damage.changed.end());
  return damage;
}

}  // namespace kavelo::installer
