// Signature checks: line 1 the public key text, line 2 the signature text, the rest the
// signed bytes. A signature that verifies must stop verifying when one signed byte changes.
#include <string>

#include "fuzz_support.hpp"
#include "release/signature.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pieces(fuzz::as_text(data, size), 3);
  const std::string_view key = input[0];
  const std::string_view signature = input[1];
  const std::string_view signed_bytes = input[2];

  auto with_one_byte_changed = [&] {
    std::string changed(signed_bytes);
    if (changed.empty()) return changed + '!';
    changed[changed.size() / 2] ^= 1;
    return changed;
  };
  if (installer::verify_signature(key, signed_bytes, signature)) {
    fuzz::require(!installer::verify_signature(key, with_one_byte_changed(), signature),
                  "a signature covers every signed byte");
  }
  if (installer::verify_release_sig(signed_bytes, signature)) {
    fuzz::require(!installer::verify_release_sig(with_one_byte_changed(), signature),
                  "a release signature covers every signed byte");
  }
  return 0;
}
