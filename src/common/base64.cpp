#include "common/base64.hpp"

#include <openssl/evp.h>

namespace kavelo::base64 {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

tl::expected<std::string, std::string> decode(std::string_view text) {
  // EVP_DecodeBlock accepts more than base64 (white space, padding anywhere) and counts
  // padding as zero bytes, so the form is checked here and the padding taken off after.
  if (text.size() % 4 != 0) {
    return tl::unexpected("invalid base64 length " + std::to_string(text.size()));
  }
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!in_alphabet(c) || padding > 0) {
      return tl::unexpected("invalid base64 symbol at offset " + std::to_string(i));
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return tl::unexpected(std::string("invalid base64 text"));
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace kavelo::base64
