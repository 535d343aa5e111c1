#include "release/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/unique_fd.hpp"

namespace kavelo::installer {
namespace {

// Large reads keep the system-call count low; the hashing itself is the cost.
constexpr std::size_t read_chunk = 1u << 20;

std::string errno_text() {
  return std::strerror(errno);
}

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return tl::unexpected(errno_text());
  return sha256_of(file.get());
}

tl::expected<std::string, std::string> sha256_of(int fd, const std::function<bool()>& cancelled) {
  std::vector<unsigned char> buffer(read_chunk);
  return sha256_of(fd, buffer, cancelled);
}

tl::expected<std::string, std::string> sha256_of(int fd, std::span<unsigned char> buffer,
                                                 const std::function<bool()>& cancelled) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return tl::unexpected(std::string("SHA-256 is unavailable"));
  }
  for (;;) {
    if (cancelled && cancelled()) return tl::unexpected(std::string("cancelled"));
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno_text());
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex_of(digest, length);
}

std::string sha256_bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

bool same_digest(std::string_view actual, std::string_view expected_sha256) {
  return std::equal(actual.begin(), actual.end(), expected_sha256.begin(), expected_sha256.end(),
                    [](char a, char e) {
                      return a == static_cast<char>(std::tolower(static_cast<unsigned char>(e)));
                    });
}

bool digest_matches(const std::filesystem::path& path, std::string_view expected_sha256) {
  auto actual = sha256_file(path);
  return actual && same_digest(*actual, expected_sha256);
}

}  // namespace kavelo::installer
