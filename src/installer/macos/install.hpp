#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/system.hpp"

namespace kavelo::installer::macos {

// Attaches the disk image at a fresh mount point in the cache, copies each bundle next to its
// target, swaps the copies in (keeping the old bundles until every swap has succeeded, and
// putting them back when one fails) and detaches the image. Also clears what an interrupted
// earlier run left: attachments of this image and empty mount points. Blocking file work.
// Once every swap has succeeded, `keep_backups` (when given) is handed the targets whose
// previous bundle waits under its backup name and may move those away; the rest are removed.
using KeepBackups = std::function<void(const std::vector<std::filesystem::path>& replaced)>;
tl::expected<void, std::string> install(platform::System& system,
                                        const std::filesystem::path& package,
                                        const std::vector<std::string>& apps,
                                        const std::filesystem::path& install_dir,
                                        const KeepBackups& keep_backups = {});

// Builds each bundle of `apps` in its staging folder (bundle name -> staging path, which does
// not exist yet) by `stage`, then swaps the copies in as `install` does; what `stage` made is
// removed again when anything fails. Blocking file work. Both a package's placement and a
// patch's go through here, so they share the swap, the rollback and the keeping of backups.
using StageBundles = std::function<tl::expected<void, std::string>(
    const std::map<std::string, std::filesystem::path>&)>;
tl::expected<void, std::string> place_staged(const std::vector<std::string>& apps,
                                             const std::filesystem::path& install_dir,
                                             const StageBundles& stage,
                                             const KeepBackups& keep_backups = {});

// The hidden names beside a bundle: the copy being brought in and the previous version.
std::filesystem::path staging_path(const std::filesystem::path& install_dir,
                                   const std::string& app);
std::filesystem::path backup_path(const std::filesystem::path& target);

}  // namespace kavelo::installer::macos
