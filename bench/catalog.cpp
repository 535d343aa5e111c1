// The catalog path of static_catalog without the network: verify the signature, parse, and
// prepare the products for the interface.
//   kavelo-bench-catalog generate DIR   writes DIR/catalog.json (2,000 products with 50
//                                       releases each) and DIR/catalog.json.sig
//   kavelo-bench-catalog run DIR        times verify + parse + prepare on those files

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "catalog/catalog.hpp"
#include "catalog/static_catalog.hpp"
#include "common/text.hpp"
#include "signing.hpp"
#include "state/files.hpp"

namespace {

using namespace kavelo;
namespace fs = std::filesystem;

// 2,000 products times 50 releases gives 100,000 release objects in the generated catalog.
constexpr int products = 2000;
constexpr int releases_per_product = 50;

// Builds release number index of one product. Arch and channel both follow index % 3, so index 4
// is universal on beta. The version is index / 10 then index % 10, so index 47 gives 4.7.0.
Json release(int product, int index) {
  const char* channels[] = {"stable", "beta", "dev"};
  const char* arches[] = {"arm64", "universal", "x86_64"};
  const std::string version = std::to_string(index / 10) + "." + std::to_string(index % 10) + ".0";
  const std::string id = "product-" + std::to_string(product);
  Json r = Json::object();
  r["os"] = "macos";
  r["arch"] = arches[index % 3];
  r["channel"] = channels[index % 3];
  r["version"] = version;
  r["size_bytes"] = 150000000 + index;
  r["changelog"] = "Fixes";
  r["published_at"] = "2026-11-30";
  r["url"] = "p/" + std::to_string(product) + "-" + version + ".dmg";
  r["manifest"] = "{\"product_id\":\"" + id + "\"}";
  // These 88 characters have the length and padding of base64 text for 64 bytes.
  r["signature"] = std::string(86, 'A') + "==";
  return r;
}

// Writes the catalog text and its signature, made with the key read from secret. It prints the
// reason and returns 1 if the key cannot be read or either file cannot be replaced; otherwise it
// prints the catalog's size in bytes.
int generate(const fs::path& dir, const fs::path& secret) {
  Json list = Json::array();
  for (int p = 0; p < products; ++p) {
    Json product = Json::object();
    product["id"] = "product-" + std::to_string(p);
    product["name"] = "Product " + std::to_string(p);
    product["tagline"] = "Does one thing well";
    product["description"] = "A longer description of what this product does for its users.";
    product["features"] = {"Fast", "Small", "Offline"};
    product["accent"] = "#3366ff";
    product["platforms"] = Json::array({{{"os", "macos"}, {"arch", {"arm64", "universal"}}}});
    product["icon_url"] = "icons/" + std::to_string(p) + ".png";
    product["install"] = {{"apps", {"Product.app"}}, {"launch", "Product.app"}};
    product["data"] = {{"app_support", {"Product"}}, {"preferences", {"com.example.product"}}};
    product["history"] = Json::array({{{"version", "1.0.0"}, {"notes", "First release"}}});
    Json releases = Json::array();
    for (int r = 0; r < releases_per_product; ++r) releases.push_back(release(p, r));
    product["releases"] = std::move(releases);
    list.push_back(std::move(product));
  }
  Json catalog = {{"generated_at", "2026-12-01T00:00:00Z"},
                  {"products", std::move(list)},
                  {"launcher", {{"history", Json::array()}}},
                  {"support", {{"email", "help@example.com"}}}};
  auto seed = sign::read_secret(secret);
  // A missing or unreadable key ends with exit code 1 before any file is written.
  if (!seed) return std::fprintf(stderr, "%s\n", seed.error().c_str()), 1;
  // The signature is made over exactly the dumped text that is written, so any change to the bytes
  // of catalog.json no longer matches it.
  const std::string text = catalog.dump();
  auto signature = sign::signature_text(*seed, text);
  fs::create_directories(dir);
  // The signature file gets a trailing newline, which run trims off again.
  if (!state::replace_file(dir / "catalog.json", text) ||
      !state::replace_file(dir / "catalog.json.sig", *signature + "\n")) {
    return std::fprintf(stderr, "cannot write to %s\n", dir.c_str()), 1;
  }
  std::printf("%zu bytes\n", text.size());
  return 0;
}

// Reads the two files written by generate and times parsing and preparation as separate spans.
int run(const fs::path& dir) {
  auto text = state::read_file(dir / "catalog.json", 1u << 30);
  auto signature = state::read_file(dir / "catalog.json.sig", 4096);
  // If either read fails, the hint to run generate is printed and 1 is returned.
  if (!text || !signature) return std::fprintf(stderr, "run generate first\n"), 1;
  // Trimming keeps the newline that generate appended out of the signature text.
  const catalog::Cached cached{std::move(*text), std::string(text::trim(*signature))};

  // Timing starts after both files are read, so disk reads are left out of every figure.
  const auto start = std::chrono::steady_clock::now();
  auto parsed = catalog::parse(cached);
  if (!parsed) return std::fprintf(stderr, "%s\n", parsed.error().c_str()), 1;
  const auto parsed_at = std::chrono::steady_clock::now();
  // Preparation runs on the parsed tree with the channel set to beta, one of the three channels
  // the releases cycle through.
  Json prepared = catalog::prepare(parsed->root(), true, "beta");
  const auto end = std::chrono::steady_clock::now();

  using Seconds = std::chrono::duration<double>;
  // Prints the total, then the parse span, then the prepare span, then the number of prepared
  // products. Both spans meet at parsed_at, so the first figure is the sum of the next two.
  std::printf("%.3f verify+parse %.3f prepare %.3f products %zu\n", Seconds(end - start).count(),
              Seconds(parsed_at - start).count(), Seconds(end - parsed_at).count(),
              prepared["products"].size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // mode is set only when at least two arguments follow the program name, so argv[1] is not read
  // on a bare call.
  const std::string mode = argc >= 3 ? argv[1] : "";
  // generate needs DIR and SECRET, and run needs only DIR; anything else prints the usage line and
  // returns 2.
  if (mode == "generate" && argc == 4) return generate(argv[2], argv[3]);
  if (mode == "run" && argc == 3) return run(argv[2]);
  std::fprintf(stderr,
               "usage: kavelo-bench-catalog generate DIR SECRET | kavelo-bench-catalog run DIR\n");
  return 2;
}
