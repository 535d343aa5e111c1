// One request line of the headless host.
#include "fuzz_support.hpp"
#include "headless/request.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = headless::parse_request(fuzz::as_text(data, size));
  // Refused lines end the run with no finding. Only a request that parse_request accepts must have
  // the id and argument shapes checked below, whatever bytes the line held.
  if (!request) return 0;
  fuzz::require(request->id.is_number_integer() || request->id.is_string(),
                "a request id is an integer or a string");
  fuzz::require(request->call.args.is_object(), "request arguments are an object");
  return 0;
}
