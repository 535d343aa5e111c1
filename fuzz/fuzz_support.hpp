#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Shared by the fuzz programs: the input as text, and checks whose failure is a finding.
namespace kavelo::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each line feed into at most `count` pieces, the last one keeping the rest,
// so one input can carry several arguments and seeds stay readable.
inline std::vector<std::string_view> pieces(std::string_view input, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    auto cut = input.find('\n');
    if (cut == std::string_view::npos) break;
    out.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.push_back(input);
  out.resize(count);
  return out;
}

// Whether a relative path joined to `folder` names a place below it, exactly as written: no
// "..", ".", empty or absolute component takes it elsewhere.
inline bool stays_inside(const std::filesystem::path& folder, const std::string& path) {
  const auto placed = (folder / path).lexically_normal();
  const auto relative = placed.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative.string() == path;
}

// A broken property: libFuzzer keeps the input that led here as a crash.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

}  // namespace kavelo::fuzz
