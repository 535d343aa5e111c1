// The headless host's input stream cut into lines. First byte: the line limit; the rest: the
// stream. Each line arrives whole, or cut to one byte over the limit when it is longer.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "fuzz_support.hpp"
#include "headless/line_reader.hpp"

using namespace kavelo;

namespace {

std::vector<std::string> expected_lines(std::string_view stream, std::size_t max_bytes) {
  std::vector<std::string> lines;
  while (!stream.empty()) {
    const auto end = stream.find('\n');
    const std::string_view line = stream.substr(0, end);
    lines.emplace_back(line.substr(0, max_bytes + 1));
    if (end == std::string_view::npos) break;
    stream.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_bytes = data[0];
  const std::string_view stream = fuzz::as_text(data + 1, size - 1);

  UniqueFd fd(::memfd_create("stream", MFD_CLOEXEC));
  fuzz::require(fd.get() >= 0, "a memory file can be made");
  fuzz::require(
      ::write(fd.get(), stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()),
      "the stream is written whole");
  ::lseek(fd.get(), 0, SEEK_SET);

  std::vector<std::string> lines;
  headless::read_lines(fd.get(), max_bytes,
                       [&](std::string line) { lines.push_back(std::move(line)); });
  fuzz::require(lines == expected_lines(stream, max_bytes),
                "each line arrives whole or cut one byte over the limit");
  return 0;
}
