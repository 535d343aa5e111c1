#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "command/context.hpp"
#include "common/api_error.hpp"
#include "installer/macos/install.hpp"
#include "release/manifest.hpp"
#include "state/records.hpp"

namespace kavelo::installer {

// Bytes available to the user on the volume of the path's nearest existing ancestor; the
// largest value when the volume cannot be queried.
std::uint64_t free_space(const std::filesystem::path& path);

// The room a package needs: size × factor + margin, saturating at the largest value, so that a
// size near 2^64 cannot wrap round to a small need.
std::uint64_t space_needed(std::uint64_t size, std::uint64_t factor, std::uint64_t margin);

// The error of a product that must be closed first: code "running".
ApiError running(std::string message);

// The file work of one placement, run on the blocking pool: builds the staging copies and swaps
// them in (macos::install, macos::place_staged), handing the replaced bundles to `keep`.
using Placement = std::function<tl::expected<void, std::string>(const macos::KeepBackups& keep)>;

// A placement with the checks and records every way of placing shares: room and running
// checks, the kept version, the swap's rollback, then the product's registry record.
tl::expected<void, ApiError> place_with(command::Context& context, const Manifest& manifest,
                                        const Settings& settings, const Placement& work);

// Makes a verified package usable: room and running checks, the image's bundles swapped into
// the install directory (on the blocking pool), then the product's registry record.
tl::expected<void, ApiError> place(command::Context& context, const std::filesystem::path& package,
                                   const Manifest& manifest, const Settings& settings);

}  // namespace kavelo::installer
