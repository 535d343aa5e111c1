// The JSON reader in its three forms, and the printers on whatever it accepts.
#include "common/json.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto lenient = json::parse(text);
  const auto reporting = json::parse_reporting(text);
  const auto strict = json::parse_strict(text);

  fuzz::require(lenient.has_value() == reporting.has_value(),
                "parse and parse_reporting accept the same texts");
  fuzz::require(!strict || reporting, "whatever the strict reader accepts, the others accept");
  if (!lenient) return 0;
  fuzz::require(*lenient == *reporting, "parse and parse_reporting read the same value");
  if (strict) fuzz::require(*strict == *lenient, "the strict reader reads the same value");

  // What was read prints, and the printed form reads back as the same value.
  for (const auto& printed : {json::pretty(*lenient), json::compact(*lenient)}) {
    if (!printed) continue;  // a string with invalid UTF-8 is refused, not printed
    const auto again = json::parse(*printed);
    fuzz::require(again.has_value(), "the printed form reads back");
    fuzz::require(*again == *lenient, "the printed form reads back as the same value");
  }
  (void)json::describe(*lenient);
  (void)json::as_string(*lenient);
  (void)json::as_bool(*lenient);
  (void)json::as_u32(*lenient);
  (void)json::as_u64(*lenient);
  (void)json::as_strings(*lenient);
  return 0;
}
