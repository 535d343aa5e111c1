// kavelo-image: makes the disk image a product's release ships in.
//
//   kavelo-image [--volume NAME] FOLDER IMAGE
//
// FOLDER's contents become the image's root, usually one or more ".app" bundles.
#include <cstdio>
#include <string>
#include <string_view>

#include "image_writer.hpp"

int main(int argc, char** argv) {
  kavelo::image::ImageOptions options;
  int i = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--volume") {
    options.volume_name = argv[2];
    i = 3;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: kavelo-image [--volume NAME] FOLDER IMAGE\n");
    return 2;
  }
  auto written = kavelo::image::write_iso_image(argv[i], argv[i + 1], options);
  if (!written) {
    std::fprintf(stderr, "kavelo-image: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
