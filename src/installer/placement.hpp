#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "command/context.hpp"
#include "common/api_error.hpp"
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

// Makes a verified package usable: room and running checks, the image's bundles swapped into
// the install directory (on the blocking pool), then the product's registry record.
tl::expected<void, ApiError> place(command::Context& context, const std::filesystem::path& package,
                                   const Manifest& manifest, const Settings& settings);

}  // namespace kavelo::installer
