#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace kavelo::image {

// libarchive's ISO 9660 writer stamps the time of writing into the volume descriptors, its
// information block and the records of the folders it makes itself (the root), so two
// images of one tree differ. This rewrites every such stamp of the finished image to `date`
// (UTC), leaving the stamps that came from the tree's own entries as they are.
tl::expected<void, std::string> set_image_dates(const std::filesystem::path& image,
                                                std::time_t date);

}  // namespace kavelo::image
