/*
 * Builds the list and info views by joining the catalog of products on offer with the records of
 * installed products. list keeps going when the catalog can't be read: it shows the installed
 * products and exits with that error's status. info fails only when neither source knows the id.
 * Each product becomes one JSON entry built from tolerant reads. --json prints these entries as
 * they are, and the human view turns them into a table.
 */
#include "cli/json_read.hpp"
#include "cli/subcommands.hpp"

namespace kavelo::cli {
namespace {

// Null when the release is absent or isn't an object.
const Json* release_of(const Json& product) {
  auto it = product.find("release");
  return it != product.end() && it->is_object() ? &*it : nullptr;
}

// One product as `list --json` gives it: catalog and registry side by side.
Json entry(const std::string& id, const Json* product, const Json* record) {
  Json out = Json::object();
  out["id"] = id;
  // A product missing from the catalog is named by its id.
  out["name"] = product ? text_of(*product, "name") : id;
  const Json* release = product ? release_of(*product) : nullptr;
  // Fields with no source are JSON null rather than empty text, so scripts can tell absent from
  // blank.
  out["available"] = release ? Json(text_of(*release, "version")) : Json();
  out["channel"] = release ? Json(text_of(*release, "channel")) : Json();
  out["installed"] = record ? Json(text_of(*record, "version")) : Json();
  out["held"] = record ? flag_of(*record, "held", false) : false;
  // A record without an intact flag counts as intact, and so does a product that isn't installed.
  out["intact"] = record ? flag_of(*record, "intact", true) : true;
  const Json* kept = record ? kept_of(*record) : nullptr;
  out["kept"] = kept ? Json(text_of(*kept, "version")) : Json();
  // Only installed products can have an update.
  out["update"] = record && has_update(product, *record);
  return out;
}

}  // namespace

ExitStatus list(Run& run) {
  const Texts& t = run.out.texts();
  auto installed = run.installed();
  if (!installed) return run.fail(installed.error());
  auto catalog = run.catalog();
  ExitStatus status = success;
  if (!catalog) {
    // Installed products are still worth showing; the status tells a script what happened.
    status = status_of(catalog.error());
    if (!run.out.json())
      run.out.warning(t.format("warning.offline", {error_text(catalog.error())}));
    // An empty catalog lets the loops below run unchanged: every installed product then falls to
    // the second loop.
    catalog = Json{{"products", Json::array()}};
  }

  Json products = Json::array();
  // Catalog order comes first, then the installed products the catalog doesn't list.
  for (const Json& product : (*catalog)["products"]) {
    const std::string id = text_of(product, "id");
    products.push_back(entry(id, &product, member_of(*installed, id)));
  }
  for (const auto& [id, record] : installed->items()) {
    if (find_product(*catalog, id) == nullptr) products.push_back(entry(id, nullptr, &record));
  }

  if (run.out.json()) {
    Json value = {{"products", products},
                  {"online", flag_of(*catalog, "online", status == success)},
                  {"stale", flag_of(*catalog, "stale", false)}};
    if (catalog->contains("expires_at")) value["expires_at"] = (*catalog)["expires_at"];
    if (status != success) value["error"] = catalog.error();
    run.out.value(value);
    return status;
  }
  if (products.empty()) {
    run.out.line(t("note.no_products"));
    return status;
  }
  std::vector<std::vector<std::string>> rows = {
      {std::string(t("label.id")), std::string(t("label.name")), std::string(t("label.installed")),
       std::string(t("label.available")), std::string(t("label.notes"))}};
  for (const Json& p : products) {
    std::vector<std::string> notes;
    // get is used here because entry always writes these fields as booleans and strings.
    if (p["update"].get<bool>()) notes.emplace_back(t("flag.update"));
    if (p["held"].get<bool>()) notes.emplace_back(t("flag.held"));
    if (!p["intact"].get<bool>()) notes.emplace_back(t("flag.damaged"));
    if (p["kept"].is_string())
      notes.push_back(t.format("flag.kept", {p["kept"].get<std::string>()}));
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : ", ") + note;
    // Versions that are null in the entry show as "-".
    rows.push_back({p["id"].get<std::string>(), p["name"].get<std::string>(),
                    p["installed"].is_string() ? p["installed"].get<std::string>() : "-",
                    p["available"].is_string() ? p["available"].get<std::string>() : "-", joined});
  }
  print_table(run.out, rows);
  return status;
}

ExitStatus info(Run& run) {
  const Texts& t = run.out.texts();
  const std::string& id = run.invocation.args[0];
  auto installed = run.installed();
  if (!installed) return run.fail(installed.error());
  auto catalog = run.catalog();
  const Json* record = member_of(*installed, id);
  // An unreadable catalog is fatal only when the product isn't installed either; an installed
  // product is described from its record alone.
  if (!catalog && record == nullptr) return run.fail(catalog.error());
  const Json* product = catalog ? find_product(*catalog, id) : nullptr;
  if (product == nullptr && record == nullptr) {
    return run.fail_text(t.format("error.unknown_product", {id}));
  }

  if (run.out.json()) {
    run.out.value(
        {{"product", product ? *product : Json()}, {"installed", record ? *record : Json()}});
    return success;
  }
  std::vector<std::vector<std::string>> rows;
  auto add = [&](const char* label, const std::string& value) {
    if (!value.empty()) rows.push_back({std::string(t(label)) + ":", value});
  };
  // add drops empty values, so fields that are missing get no row.
  add("label.name", product ? text_of(*product, "name") : id);
  add("label.id", id);
  if (product) add("label.tagline", text_of(*product, "tagline"));
  if (const Json* release = product ? release_of(*product) : nullptr) {
    add("label.available",
        text_of(*release, "version") + " (" + text_of(*release, "channel") + ")");
    // Cut to the first ten characters, the date part when published_at is an ISO 8601 time.
    add("label.published", text_of(*release, "published_at").substr(0, 10));
    auto size = release->find("size_bytes");
    // A size that isn't an unsigned number is left out.
    if (size != release->end() && size->is_number_unsigned()) {
      add("label.size", format_bytes(size->get<std::uint64_t>(), t.language()));
    }
  }
  if (record) {
    // The version and channel, followed by held and damaged notes when those flags say so.
    std::string state = text_of(*record, "version") + " (" + text_of(*record, "channel") + ")";
    if (flag_of(*record, "held", false)) state += ", " + std::string(t("flag.held"));
    if (!flag_of(*record, "intact", true)) state += ", " + std::string(t("flag.damaged"));
    add("label.installed", state);
    add("label.folder", text_of(*record, "install_dir"));
    if (const Json* kept = kept_of(*record)) add("label.kept", text_of(*kept, "version"));
  } else {
    // A product known only from the catalog shows the translated "no" as its installed state.
    add("label.installed", std::string(t("word.no")));
  }
  print_table(run.out, rows, false);
  return success;
}

}  // namespace kavelo::cli
