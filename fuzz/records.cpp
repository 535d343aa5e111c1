// The state files as they are read: the JSON reader, then each record's decoder. Whatever
// decodes must write back and read again as the same record.
#include "state/records.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

namespace {

template <typename Record, typename Decode>
void round_trip(const Record& record, Decode decode) {
  const auto written = json::pretty(state::to_json(record));
  fuzz::require(written.has_value(), "a record that was read can be written");
  const auto reread = json::parse(*written);
  fuzz::require(reread.has_value(), "a written record is JSON");
  const auto again = decode(*reread);
  fuzz::require(again.has_value(), "a written record decodes");
  fuzz::require(*again == record, "a written record decodes as the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;

  // Fixed defaults: Settings::defaults() probes the file system on every call.
  const Settings base;
  auto settings = [&](const Json& v) { return state::settings_from_json(v, base); };
  if (auto s = settings(*value)) round_trip(*s, settings);
  if (auto local = state::local_from_json(*value)) round_trip(*local, state::local_from_json);
  if (auto registry = state::registry_from_json(*value)) {
    round_trip(*registry, state::registry_from_json);
  }
  if (auto installed = state::installed_from_json(*value)) {
    round_trip(*installed, state::installed_from_json);
  }
  if (auto spec = state::data_from_json(*value)) round_trip(*spec, state::data_from_json);
  if (auto kept = state::kept_from_json(*value)) round_trip(*kept, state::kept_from_json);
  return 0;
}
