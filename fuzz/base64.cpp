// The strict base64 reader, and both writers on the raw bytes.
#include "common/base64.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  if (const auto decoded = base64::decode(input)) {
    // Every 4 characters decode to at most 3 bytes, so 8 accepted characters yield at most 6
    // bytes.
    fuzz::require(decoded->size() <= input.size() / 4 * 3, "decoding never grows the text");
    const std::string encoded = base64::encode(*decoded);
    // The reader must accept only text whose length equals the encoding of the bytes it decodes
    // to.
    fuzz::require(encoded.size() == input.size(), "accepted text has its canonical length");
    fuzz::require(base64::decode(encoded) == *decoded, "re-encoded bytes decode the same");
  }

  const std::string encoded = base64::encode(input);
  fuzz::require(base64::decode(encoded) == std::string(input), "encoded bytes decode back");
  const std::string url = base64::encode_url(input);
  // The URL form is checked only for its alphabet and for having no padding.
  fuzz::require(url.find_first_of("+/=") == std::string::npos, "the URL form has no + / =");
  return 0;
}
