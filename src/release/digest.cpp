/*
 * Computes SHA-256 through OpenSSL's EVP interface. Sha256 owns one digest context and a byte
 * count, takes bytes from memory or from a file descriptor in chunks, and takes its digest from a
 * copy so feeding can go on. The free functions build on it for whole files, open descriptors and
 * memory buffers, and compare digests ignoring the letter case of the expected one.
 */
#include "release/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/unique_fd.hpp"

namespace kavelo::installer {
namespace {

// Large reads keep the system-call count low; the hashing itself is the cost.
constexpr std::size_t read_chunk = 1u << 20;

std::string errno_text() {
  return std::strerror(errno);
}

// Each byte becomes two digits, high nibble first, so 0xAB becomes "ab" and a 32-byte SHA-256
// gives 64 digits.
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

// Lets unique_ptr free the context with OpenSSL's own function; the header only forward-declares
// the struct.
void Sha256::Free::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

// reset aborts when EVP_MD_CTX_new gave null, and otherwise sets the context up for SHA-256.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  reset();
}

Sha256::~Sha256() = default;
// A moved-from object holds no context.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() {
  // OpenSSL's SHA-256 is always there; a context it cannot set up is out of memory.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) std::abort();
  length_ = 0;
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  // length_ counts the bytes passed in, for length(); reset sets it back to zero.
  length_ += bytes.size();
}

tl::expected<void, std::string> Sha256::update_from(int fd, std::optional<std::uint64_t> limit,
                                                    const std::function<bool()>& cancelled) {
  std::vector<unsigned char> buffer(read_chunk);
  return update_from(fd, limit, cancelled, buffer);
}

tl::expected<void, std::string> Sha256::update_from(int fd, std::optional<std::uint64_t> limit,
                                                    const std::function<bool()>& cancelled,
                                                    std::span<unsigned char> buffer) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // With no limit, left stays 0 and the loop runs until end of file; a limit of 0 reads nothing
  // and succeeds.
  std::uint64_t left = limit.value_or(0);
  while (!limit || left > 0) {
    if (cancelled && cancelled()) return tl::unexpected(std::string("cancelled"));
    // Each read asks for at most what is left, so a 3 MiB limit with a 1 MiB buffer takes three
    // full reads and never reads past the limit.
    const std::size_t want =
        limit ? static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))
              : buffer.size();
    const ssize_t n = ::read(fd, buffer.data(), want);
    // An interrupted read is retried, and cancelled is asked again before it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno_text());
    if (n == 0) {
      // End of file before the limit is an error; without a limit it is the normal end.
      if (limit) return tl::unexpected(std::string("the file ended early"));
      break;
    }
    update({reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)});
    left -= limit ? static_cast<std::uint64_t>(n) : 0;
  }
  return {};
}

std::string Sha256::hex() const {
  // The context goes on; the digest is taken from a copy of it.
  std::unique_ptr<EVP_MD_CTX, Free> copy(EVP_MD_CTX_new());
  // EVP_MAX_MD_SIZE fits any digest; SHA-256 fills 32 bytes of it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only the copy is finalised, so context_ stays open for more updates.
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
    std::abort();
  }
  return hex_of(digest, length);
}

tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  // No cancellation check is passed, and UniqueFd closes the file on every return.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return tl::unexpected(errno_text());
  return sha256_of(file.get());
}

tl::expected<std::string, std::string> sha256_of(int fd, const std::function<bool()>& cancelled) {
  // A fresh 1 MiB buffer is made for each call; the span overload lets callers reuse one.
  std::vector<unsigned char> buffer(read_chunk);
  return sha256_of(fd, buffer, cancelled);
}

tl::expected<std::string, std::string> sha256_of(int fd, std::span<unsigned char> buffer,
                                                 const std::function<bool()>& cancelled) {
  Sha256 hash;
  auto hashed = hash.update_from(fd, std::nullopt, cancelled, buffer);
  if (!hashed) return tl::unexpected(hashed.error());
  return hash.hex();
}

std::string sha256_bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A single call for bytes in memory, with no Sha256 object or lasting context.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

bool same_digest(std::string_view actual, std::string_view expected_sha256) {
  // Only the expected text is lowered, so actual "ab" matches expected "AB" but actual "AB"
  // matches nothing. The lengths must be equal as well.
  return std::equal(actual.begin(), actual.end(), expected_sha256.begin(), expected_sha256.end(),
                    [](char a, char e) {
                      return a == static_cast<char>(std::tolower(static_cast<unsigned char>(e)));
                    });
}

bool digest_matches(const std::filesystem::path& path, std::string_view expected_sha256) {
  // A file that cannot be opened or read gives false, not an error.
  auto actual = sha256_file(path);
  return actual && same_digest(*actual, expected_sha256);
}

}  // namespace kavelo::installer
