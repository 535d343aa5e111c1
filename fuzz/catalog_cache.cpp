// "catalog-cache.json" as it is read back, and the signature check and reading of the catalog
// text it holds. A record that reads must store and read again unchanged.
#include "catalog/cache.hpp"
#include "catalog/catalog.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto cached = catalog::cache_from_text(std::string(fuzz::as_text(data, size)));
  if (!cached) return 0;
  const auto stored = catalog::cache_to_text(*cached);
  fuzz::require(stored.has_value(), "a cache record that was read can be stored");
  const auto again = catalog::cache_from_text(*stored);
  fuzz::require(again.has_value() && *again == *cached, "a stored cache record reads the same");
  (void)catalog::parse(*cached);
  return 0;
}
