#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

struct evp_md_ctx_st;

namespace kavelo::installer {

// A SHA-256 fed piece by piece, so that a package is hashed from the bytes as they are
// written instead of being read back afterwards.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Starts again from no bytes.
  void reset();
  void update(std::string_view bytes);
  // Reads the open file from its current position and adds what it reads: up to `limit`
  // bytes, or to its end without one. `cancelled` is asked before every read; when it says
  // so, this stops with the error "cancelled". A file that ends before `limit` is an error.
  tl::expected<void, std::string> update_from(int fd, std::optional<std::uint64_t> limit,
                                              const std::function<bool()>& cancelled = {});
  // The same with a caller's read buffer.
  tl::expected<void, std::string> update_from(int fd, std::optional<std::uint64_t> limit,
                                              const std::function<bool()>& cancelled,
                                              std::span<unsigned char> buffer);
  // Bytes added since the start.
  std::uint64_t length() const { return length_; }
  // The digest so far as 64 lower-case hexadecimal digits; more bytes may follow.
  std::string hex() const;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  std::uint64_t length_ = 0;
};

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, read in a stream so that a
// package of any size needs only one buffer. The error is the system's text.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The same for what is left to read from an open file. `cancelled` is asked before every
// read; when it says so, hashing stops with the error "cancelled".
tl::expected<std::string, std::string> sha256_of(int fd,
                                                 const std::function<bool()>& cancelled = {});

// The same with a caller's read buffer, for hashing many files without allocating one each.
tl::expected<std::string, std::string> sha256_of(int fd, std::span<unsigned char> buffer,
                                                 const std::function<bool()>& cancelled = {});

// SHA-256 of bytes in memory, in the same form.
std::string sha256_bytes(std::string_view bytes);

// Whether a computed digest (lower-case hexadecimal) is the expected one, in any letter case.
bool same_digest(std::string_view actual, std::string_view expected_sha256);

// The package digest rule: the file's SHA-256 equals the manifest's "sha256" in any letter
// case. A file that cannot be read does not match.
bool digest_matches(const std::filesystem::path& path, std::string_view expected_sha256);

}  // namespace kavelo::installer
