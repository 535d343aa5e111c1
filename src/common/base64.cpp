#include "common/base64.hpp"

#include <openssl/evp.h>

namespace kavelo::base64 {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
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
  // The bits of the last symbol that fall into the padding must be zero, or two texts would
  // decode to the same bytes.
  if (padding > 0) {
    const int unused_bits_mask = padding == 1 ? 0x3 : 0xf;
    const std::size_t last = text.size() - padding - 1;
    if ((symbol_value(text[last]) & unused_bits_mask) != 0) {
      return tl::unexpected("invalid base64 symbol at offset " + std::to_string(last));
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
