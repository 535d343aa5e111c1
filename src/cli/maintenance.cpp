/*
 * Subcommands for checking an installation, the download cache, diagnostics and settings. Each
 * calls core commands through run.client and prints human lines or a --json value. A setting is
 * changed by reading the whole settings record, replacing one key and writing it back, then
 * reading it again to confirm the key was kept. The new value takes the type of the stored one.
 */
#include <charconv>

#include "cli/json_read.hpp"
#include "cli/subcommands.hpp"

namespace kavelo::cli {
namespace {

// Strings are shown as they are, booleans as the translated yes or no, and anything else as
// compact JSON.
std::string shown(const Texts& t, const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(t(value.get<bool>() ? "word.yes" : "word.no"));
  return json::compact_replacing(value);
}

// VALUE read as the setting takes it: the type of its current value, or for a setting not
// stored yet a boolean, a whole number or text, whichever the word is.
tl::expected<Json, std::string> setting_value(const Texts& t, const std::string& key,
                                              const Json* current, const std::string& word) {
  const bool boolean_word = word == "true" || word == "false";
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), number);
  // from_chars must consume the whole word, so "12" is a number while "12a", "-1" and a value too
  // large for 64 bits are not. The empty word is excluded separately.
  const bool number_word = !word.empty() && ec == std::errc() && end == word.data() + word.size();
  // An unstored or null setting guesses its type from the word: "true" becomes a boolean, "30" a
  // number, and anything else text.
  if (current == nullptr || current->is_null()) {
    if (boolean_word) return Json(word == "true");
    if (number_word) return Json(number);
    return Json(word);
  }
  if (current->is_boolean()) {
    if (!boolean_word)
      return tl::unexpected(t.format("error.bad_setting_value", {key, t("word.boolean")}));
    return Json(word == "true");
  }
  if (current->is_number()) {
    if (!number_word)
      return tl::unexpected(t.format("error.bad_setting_value", {key, t("word.number")}));
    return Json(number);
  }
  // A current value of any other type takes the word as text.
  return Json(word);
}

ExitStatus set_setting(Run& run, const std::string& key, const std::string& word) {
  const Texts& t = run.out.texts();
  auto current = run.client.call("get_settings");
  if (!current) return run.fail(current.error());
  // An absent key reaches setting_value as unstored; whether the key exists is checked after the
  // save.
  const Json* old = current->contains(key) ? &(*current)[key] : nullptr;
  auto value = setting_value(t, key, old, word);
  if (!value) return run.fail_text(value.error());
  // The whole record is written back with one key changed, so every other setting is sent
  // unchanged.
  Json changed = *current;
  changed[key] = *value;
  auto saved = run.client.call("set_settings", {{"settings", changed}});
  if (!saved) return run.fail(saved.error());
  // A name the settings record does not have is dropped when it is stored.
  auto after = run.client.call("get_settings");
  if (!after) return run.fail(after.error());
  if (!after->contains(key)) return run.fail_text(t.format("error.unknown_setting", {key}));
  // Shows the value as it was stored, so "30" given for a number setting prints 30 and, with
  // --json, the number 30.
  run.out.value((*after)[key]);
  run.out.line(t.format("done.setting", {key, shown(t, (*after)[key])}));
  return success;
}

void print_object(Run& run, const Json& object) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [key, value] : object.items())
    rows.push_back({key, shown(run.out.texts(), value)});
  print_table(run.out, rows, false);
}

}  // namespace

ExitStatus verify(Run& run) {
  const Texts& t = run.out.texts();
  const std::string& id = run.invocation.args[0];
  auto found = run.client.call("verify_product", {{"productId", id}});
  if (!found) return run.fail(found.error());
  run.out.value(*found);
  bool damaged = false;
  // Each of the three lists that is a non-empty array marks the product damaged and is printed
  // under its label, one path per line. A reply that isn't an object counts as intact.
  for (const char* list : {"missing", "changed", "extra"}) {
    const Json& paths =
        found->is_object() && found->contains(list) ? (*found)[list] : Json::array();
    if (!paths.is_array() || paths.empty()) continue;
    damaged = true;
    run.out.line(std::string(t(std::string("label.") + list)) + ":");
    for (const Json& path : paths) run.out.line("  " + shown(t, path));
  }
  if (!damaged) {
    run.out.line(t.format("done.intact", {id}));
    return success;
  }
  if (!run.out.json()) {
    run.out.error(t.format("error.damaged", {id}));
    run.out.line(t.format("done.repair_hint", {id}));
  }
  // Damage ends the program with failure even with --json, so scripts see it in the exit status.
  return failure;
}

ExitStatus cache(Run& run) {
  const Texts& t = run.out.texts();
  const auto& args = run.invocation.args;
  // Only "clear" may follow; any other first word is refused as too many arguments.
  if (!args.empty() && args[0] != "clear") {
    run.out.error(t.format("usage.too_many", {"cache"}));
    return usage;
  }
  if (!args.empty()) {
    auto cleared = run.client.call("clear_cache");
    if (!cleared) return run.fail(cleared.error());
    run.out.value(*cleared);
    run.out.line(t("done.cache_cleared"));
    return success;
  }
  auto size = run.client.call("cache_size");
  if (!size) return run.fail(size.error());
  run.out.value(*size);
  // A size that isn't an unsigned whole number is shown as 0 bytes.
  const std::uint64_t bytes = count_of(*size);
  run.out.line(std::string(t("label.cache")) + ": " + format_bytes(bytes, t.language()));
  return success;
}

ExitStatus diagnostics(Run& run) {
  auto report = run.client.call("diagnostics");
  if (!report) return run.fail(report.error());
  run.out.value(*report);
  if (report->is_object()) print_object(run, *report);
  return success;
}

ExitStatus settings(Run& run) {
  const Texts& t = run.out.texts();
  const auto& args = run.invocation.args;
  if (!args.empty() && args[0] == "set") {
    // set needs exactly a KEY and a VALUE after it: two words in all means missing, four means too
    // many.
    if (args.size() != 3) {
      run.out.error(t.format(args.size() < 3 ? "usage.missing" : "usage.too_many", {"settings"}));
      return usage;
    }
    return set_setting(run, args[1], args[2]);
  }
  // Without set, at most one word may follow: the key to show.
  if (args.size() > 1) {
    run.out.error(t.format("usage.too_many", {"settings"}));
    return usage;
  }
  auto current = run.client.call("get_settings");
  if (!current) return run.fail(current.error());
  // No key given: the whole record is shown, one row per setting.
  if (args.empty()) {
    run.out.value(*current);
    print_object(run, *current);
    return success;
  }
  if (!current->contains(args[0]))
    return run.fail_text(t.format("error.unknown_setting", {args[0]}));
  run.out.value((*current)[args[0]]);
  run.out.line(shown(t, (*current)[args[0]]));
  return success;
}

}  // namespace kavelo::cli
