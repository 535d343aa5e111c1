#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

// The maker's side of disk images: an ISO 9660 image with Rock Ridge, which macOS mounts and
// the Linux platform layer extracts, holding a folder's tree with its links, modes and times.
namespace kavelo::image {

struct ImageOptions {
  std::string volume_name = "KAVELO";  // at most 32 bytes
};

// Writes `folder`'s contents (not the folder itself) as the image's root. Symbolic links are
// stored as links, never followed.
tl::expected<void, std::string> write_iso_image(const std::filesystem::path& folder,
                                                const std::filesystem::path& image,
                                                const ImageOptions& options = {});

}  // namespace kavelo::image
