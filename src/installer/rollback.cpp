/*
 * Goes back to a product's kept version by trading each bundle between the install folder and the
 * kept folder. go_back first writes a journal naming the target version and each bundle's file
 * identity on both sides. complete then trades what side_of finds still untraded, records the swap
 * in the registry under REGISTRY and drops the journal. finish_going_back resumes an interrupted
 * run from that journal on the next call. rollback wraps all this as a command with a busy mark,
 * progress events and a server report.
 */
#include "installer/rollback.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "command/args.hpp"
#include "common/files.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/kept_versions.hpp"
#include "installer/macos/running.hpp"
#include "installer/macos/swap.hpp"
#include "installer/pause.hpp"
#include "installer/placement.hpp"
#include "installer/progress.hpp"
#include "installer/registry_lock.hpp"
#include "installer/report.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Shared error text for a kept folder or journal that no longer matches what is expected.
constexpr const char* incomplete = "The kept version is incomplete.";

// Which file a path is; both zero when there is none. Renames keep it.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const fs::path& path) {
  struct stat info {};
  // lstat identifies a link as itself rather than its target; a missing path gives the zero
  // identity.
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// One bundle name and what the install folder and the kept folder held there before.
struct Move {
  std::string name;
  Identity installed;
  Identity kept;
};

struct Journal {
  std::string to_version;
  std::string to_channel;
  std::vector<Move> moves;
};

Json identity_json(const Identity& id) {
  return Json::array({id.device, id.inode});
}

std::optional<Identity> identity_from(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
      !value[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return Identity{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
}

std::string journal_text(const Journal& journal) {
  Json moves = Json::array();
  for (const Move& move : journal.moves) {
    moves.push_back({{"name", move.name},
                     {"installed", identity_json(move.installed)},
                     {"kept", identity_json(move.kept)}});
  }
  return Json({{"to_version", journal.to_version},
               {"to_channel", journal.to_channel},
               {"moves", moves}})
      .dump();
}

std::optional<Journal> read_journal(const fs::path& path) {
  auto text = files::read_file(path, 1u << 20);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& v = *value;
  auto to_version = v.find("to_version");
  auto to_channel = v.find("to_channel");
  auto moves = v.find("moves");
  if (to_version == v.end() || !to_version->is_string() || to_channel == v.end() ||
      !to_channel->is_string() || moves == v.end() || !moves->is_array()) {
    return std::nullopt;
  }
  Journal journal{to_version->get<std::string>(), to_channel->get<std::string>(), {}};
  for (const Json& item : *moves) {
    // A single malformed move rejects the whole journal, since a partial list would leave bundles
    // untraded.
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
      return std::nullopt;
    }
    auto installed = identity_from(item.value("installed", Json()));
    auto kept = identity_from(item.value("kept", Json()));
    const std::string name = item["name"].get<std::string>();
    // Names that fail safe_name reject the journal, since each name is joined to both folders.
    if (!installed || !kept || !safe_name(name)) return std::nullopt;
    journal.moves.push_back({name, *installed, *kept});
  }
  return journal;
}

fs::path journal_path(const std::string& product_id, const Installed& record) {
  return going_back_journal(record.install_dir, product_id);
}

// Trades the two places' contents; either may be empty. 0 or the error number.
int trade(const fs::path& installed, const fs::path& kept) {
  // A zero identity means nothing is at that path.
  const bool in_place = identity_of(installed) != Identity{};
  const bool in_kept = identity_of(kept) != Identity{};
  // If both places are occupied, they are exchanged in one call. If only one is, it is renamed
  // across with RENAME_NOREPLACE, so an existing target is never overwritten. If neither is, there
  // is nothing to do and the result is 0.
  if (in_place && in_kept) return macos::exchange(installed, kept);
  int result = 0;
  if (in_place) {
    result = ::renameat2(AT_FDCWD, installed.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
  } else if (in_kept) {
    result = ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, installed.c_str(), RENAME_NOREPLACE);
  }
  return result == 0 ? 0 : errno;
}

enum class Side { before, after, unknown };

Side side_of(const Move& move, const fs::path& installed, const fs::path& kept) {
  const Identity now_installed = identity_of(installed);
  const Identity now_kept = identity_of(kept);
  // Example: recorded installed {1,10} and kept {1,20}; finding {1,20} installed and {1,10} kept
  // means the bundle is traded. A place recorded empty and still empty matches as zero in both
  // checks.
  if (now_installed == move.kept && now_kept == move.installed) return Side::after;
  if (now_installed == move.installed && now_kept == move.kept) return Side::before;
  // Any other mix matches neither state, and complete refuses to trade it.
  return Side::unknown;
}

// The record after going back: the kept version installed, the version left kept in its place.
Installed gone_back(const Installed& record) {
  Installed next = record;
  const Kept& kept = *record.kept;
  next.version = kept.version;
  next.channel = kept.channel;
  next.apps = kept.apps;
  next.launch = kept.launch;
  next.data = kept.data;
  next.installed_at = state::now();
  next.kept =
      Kept{record.version, record.channel, record.apps, record.launch, record.data, kept.path};
  return next;
}

tl::expected<Installed, std::string> record_going_back(const std::string& product_id,
                                                       const Journal& journal) {
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(product_id);
  // The registry must still name the journal's target as kept. Otherwise the swap is not recorded,
  // and the journal stays for the next run.
  if (it == registry.end() || !it->second.kept || it->second.kept->version != journal.to_version ||
      it->second.kept->channel != journal.to_channel) {
    return tl::unexpected(std::string(incomplete));
  }
  it->second = gone_back(it->second);
  // Pausing here leaves the bundles traded and the journal present, with the registry unchanged on
  // disk; finish_going_back resumes from this state.
  pause_point("back-registry");
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return tl::unexpected(written.error());
  }
  return it->second;
}

// Swaps every bundle not yet swapped, records the version gone back to and drops the journal.
// A failed swap puts every bundle back where it was before going back.
tl::expected<std::string, ApiError> complete(const std::string& product_id, const Installed& record,
                                             const fs::path& folder, const Journal& journal) {
  const fs::path install_dir = record.install_dir;
  const fs::path journal_file = journal_path(product_id, record);
  for (const Move& move : journal.moves) {
    const fs::path installed = install_dir / move.name;
    const fs::path kept = folder / move.name;
    const Side side = side_of(move, installed, kept);
    // An unknown state stops before any further trade and leaves the bundles as they are.
    if (side == Side::unknown) return tl::unexpected(ApiError::local(incomplete));
    // Bundles already traded are skipped, which is what lets a resumed run finish.
    if (side == Side::after) continue;
    if (int error = trade(installed, kept); error != 0) {
      bool restored = true;
      // Every bundle already traded is traded back. Placing trade first in the && makes each undo
      // run even after an earlier one failed.
      for (const Move& undo : journal.moves) {
        const fs::path undo_installed = install_dir / undo.name;
        const fs::path undo_kept = folder / undo.name;
        if (side_of(undo, undo_installed, undo_kept) == Side::after) {
          restored = trade(undo_installed, undo_kept) == 0 && restored;
        }
      }
      // Kept while anything is still traded, so that the next run finishes instead.
      const std::string why = std::generic_category().message(error);
      if (!restored) return tl::unexpected(ApiError::local("Going back failed: " + why));
      ::unlink(journal_file.c_str());
      return tl::unexpected(
          ApiError::local("Going back failed, the current version restored: " + why));
    }
    pause_point("back-swap");
  }
  auto recorded = record_going_back(product_id, journal);
  if (!recorded) return tl::unexpected(ApiError::local(recorded.error()));
  // Pausing after the registry write leaves a journal whose target equals the record;
  // finish_going_back drops that journal.
  pause_point("back-finish");
  ::unlink(journal_file.c_str());
  return recorded->version;
}

std::vector<std::string> names_to_trade(const Installed& record) {
  std::vector<std::string> names;
  // Current names that fail safe_name are left out. Kept names are added once each after them, so
  // a bundle present in both versions is traded once.
  for (const std::string& app : record.apps) {
    if (safe_name(app)) names.push_back(app);
  }
  for (const std::string& app : record.kept->apps) {
    if (std::find(names.begin(), names.end(), app) == names.end()) names.push_back(app);
  }
  return names;
}

}  // namespace

// Returns true only when it completed an interrupted going back, and false when there was none to
// complete.
tl::expected<bool, ApiError> finish_going_back(command::Context&, const std::string& product_id) {
  const std::optional<Installed> record = state::installed_record(product_id);
  if (!record || !safe_name(product_id)) return false;
  const fs::path journal_file = journal_path(product_id, *record);
  // No journal file means no run was cut off.
  if (identity_of(journal_file) == Identity{}) return false;
  const std::optional<Journal> journal = read_journal(journal_file);
  // Already recorded (the run was cut off just before dropping its journal), or a journal no
  // run of ours wrote: nothing to finish.
  if (!journal ||
      (record->version == journal->to_version && record->channel == journal->to_channel)) {
    ::unlink(journal_file.c_str());
    return false;
  }
  const std::optional<fs::path> folder = kept_folder(product_id, *record);
  // Without the kept folder the traded bundles cannot be matched, so the run fails.
  if (!folder) return tl::unexpected(ApiError::local(incomplete));
  auto completed = complete(product_id, *record, *folder, *journal);
  if (!completed) return tl::unexpected(completed.error());
  return true;
}

tl::expected<std::string, ApiError> go_back(command::Context& context,
                                            const std::string& product_id) {
  // An interrupted run is always settled first, so a new journal never replaces one still in use.
  auto finished = finish_going_back(context, product_id);
  if (!finished) return tl::unexpected(finished.error());
  const std::optional<Installed> record = state::installed_record(product_id);
  if (!record) return tl::unexpected(ApiError::local("Product is not installed."));
  // The interrupted run asked for this same step: finishing it is the answer.
  if (*finished) return record->version;
  if (!record->kept) return tl::unexpected(ApiError::local("No earlier version is kept."));
  // Going back over a half-finished placement is refused.
  if (placement_interrupted(product_id, *record)) {
    return tl::unexpected(
        ApiError::local("The last installation was interrupted. Repair the product first."));
  }
  const std::optional<fs::path> folder = kept_folder(product_id, *record);
  if (!folder) return tl::unexpected(ApiError::local(incomplete));
  for (const std::string& app : record->kept->apps) {
    std::error_code ec;
    // symlink_status means a link in the kept folder does not count as a bundle directory. Every
    // kept bundle must be present before anything moves.
    if (!fs::is_directory(fs::symlink_status(*folder / app, ec))) {
      return tl::unexpected(ApiError::local(incomplete));
    }
  }

  const fs::path install_dir = record->install_dir;
  const std::vector<std::string> names = names_to_trade(*record);
  // The bundles of both versions must be closed, since names from either side are traded.
  if (auto idle = macos::ensure_not_running(context.platform.system, install_dir, names); !idle) {
    return tl::unexpected(running(idle.error()));
  }
  Journal journal{record->kept->version, record->kept->channel, {}};
  for (const std::string& name : names) {
    // Identities are taken before any trade, so side_of can later tell which bundles moved.
    journal.moves.push_back({name, identity_of(install_dir / name), identity_of(*folder / name)});
  }
  // The journal is on disk before the first trade; if writing it fails, nothing has moved.
  if (auto written = files::replace_file(journal_path(product_id, *record), journal_text(journal));
      !written) {
    return tl::unexpected(ApiError::local(written.error()));
  }
  // A test pausing here finds the journal written and every bundle still in its place before the
  // trade.
  pause_point("back-journal");
  return complete(product_id, *record, *folder, journal);
}

command::Reply rollback(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  // A product already busy with another operation is refused without touching anything.
  if (!mark_busy(*product_id)) {
    return command::fail_local(std::string(product_busy_text));
  }
  auto& shell = context.platform.shell;
  emit(shell, *product_id, "installing", 0, 0, "");
  auto version = go_back(context, *product_id);
  // The busy mark is cleared whether going back worked or not.
  clear_busy(*product_id);

  // The channel reported is the one in the settings, not the one gone back to.
  const Settings settings = state::read_json<Settings>(state::settings_file);
  if (!version) {
    emit(shell, *product_id, "error", 0, 0, version.error().message);
    // A failure reports no version.
    report(context.api, *product_id, std::nullopt, settings.channel, "failed", "rollback",
           version.error().message);
    return command::fail(version.error());
  }
  emit(shell, *product_id, "done", 0, 0, *version);
  report(context.api, *product_id, *version, settings.channel, "installed", "rollback",
         std::nullopt);
  return Json(*version);
}

}  // namespace kavelo::installer
