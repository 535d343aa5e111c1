/*
 * Implements the subcommands that list a product's releases, roll back, hold or unhold an update,
 * and report or free kept copies. Those acting on one product take its id from the first
 * invocation argument. Every one returns through run.fail when its call fails. In JSON mode
 * versions and kept print the reply unchanged; otherwise versions and kept build rows for
 * print_table, while the others pass the reply to run.out.value and add one translated line from
 * Texts::format. versions and kept also read run.installed() to fill in which version is current
 * or kept.
 */
#include "cli/json_read.hpp"
#include "cli/subcommands.hpp"

namespace kavelo::cli {
namespace {

// Shared body of hold and unhold: the same call with only `held` differing, and a "done.held" or
// "done.unheld" text whose "{}" is filled with the product id.
ExitStatus set_hold(Run& run, bool held) {
  const std::string& id = run.invocation.args[0];
  auto reply = run.client.call("hold_product", {{"productId", id}, {"held", held}});
  if (!reply) return run.fail(reply.error());
  run.out.value(*reply);
  run.out.line(run.out.texts().format(held ? "done.held" : "done.unheld", {id}));
  return success;
}

}  // namespace

ExitStatus versions(Run& run) {
  const Texts& t = run.out.texts();
  const std::string& id = run.invocation.args[0];
  auto releases = run.client.call("product_releases", {{"productId", id}});
  if (!releases) return run.fail(releases.error());
  // In JSON mode the raw release list is the whole output, and the installed records are never
  // read.
  if (run.out.json()) {
    run.out.value(*releases);
    return success;
  }
  auto installed = run.installed();
  std::string current;
  std::string kept;
  // No installed records, or none for this id, leaves both current and kept empty.
  if (const Json* record = installed ? member_of(*installed, id) : nullptr) {
    current = text_of(*record, "version");
    if (const Json* k = kept_of(*record)) kept = text_of(*k, "version");
  }
  std::vector<std::vector<std::string>> rows = {
      {std::string(t("label.version")), std::string(t("label.channel")),
       std::string(t("label.published")), std::string(t("label.size")),
       std::string(t("label.notes"))}};
  // A reply that is not an array counts as an empty list, so only the header row is printed.
  for (const Json& release : releases->is_array() ? *releases : Json::array()) {
    const std::string version = text_of(release, "version");
    std::string note;
    if (version == current) note = t("flag.installed");
    // A release that is both the installed and the kept version ends up marked as kept, because
    // this assignment runs second.
    if (version == kept) note = t("flag.is_kept");
    auto size = release.find("size_bytes");
    // published_at keeps only its first ten characters; the size cell stays blank unless
    // size_bytes is an unsigned integer.
    rows.push_back({version, text_of(release, "channel"),
                    text_of(release, "published_at").substr(0, 10),
                    size != release.end() && size->is_number_unsigned()
                        ? format_bytes(size->get<std::uint64_t>(), t.language())
                        : "",
                    note});
  }
  print_table(run.out, rows);
  return success;
}

ExitStatus rollback(Run& run) {
  const std::string& id = run.invocation.args[0];
  // Rollback goes through run.install_work rather than a plain client call; the reply is shown as
  // its text when it is a string, otherwise as its JSON dump.
  auto reply = run.install_work(id, "rollback", {{"productId", id}});
  if (!reply) return run.fail(reply.error());
  run.out.value(*reply);
  run.out.line(run.out.texts().format(
      "done.rolled_back", {id, reply->is_string() ? reply->get<std::string>() : reply->dump()}));
  return success;
}

ExitStatus hold(Run& run) {
  return set_hold(run, true);
}

ExitStatus unhold(Run& run) {
  return set_hold(run, false);
}

ExitStatus kept(Run& run) {
  const Texts& t = run.out.texts();
  auto sizes = run.client.call("kept_sizes");
  if (!sizes) return run.fail(sizes.error());
  if (run.out.json()) {
    run.out.value(*sizes);
    return success;
  }
  // A reply that is not an object, or an empty one, gives a single note line instead of a table.
  if (!sizes->is_object() || sizes->empty()) {
    run.out.line(t("note.no_kept"));
    return success;
  }
  auto installed = run.installed();
  std::uint64_t total = 0;
  std::vector<std::vector<std::string>> rows = {
      {std::string(t("label.id")), std::string(t("label.kept")), std::string(t("label.size"))}};
  // Each member maps a product id to a byte count; the counts are summed for the closing "total"
  // row.
  for (const auto& [id, size] : sizes->items()) {
    const std::uint64_t bytes = count_of(size);
    total += bytes;
    std::string version;
    const Json* record = installed ? member_of(*installed, id) : nullptr;
    // The kept version comes from the installed record's "kept" member, and stays blank when that
    // member is absent.
    if (record && record->contains("kept")) version = text_of((*record)["kept"], "version");
    rows.push_back({id, version, format_bytes(bytes, t.language())});
  }
  rows.push_back({std::string(t("label.total")), "", format_bytes(total, t.language())});
  print_table(run.out, rows);
  return success;
}

ExitStatus free_kept(Run& run) {
  auto freed = run.client.call("free_kept");
  if (!freed) return run.fail(freed.error());
  run.out.value(*freed);
  const std::uint64_t bytes = count_of(*freed);
  run.out.line(
      run.out.texts().format("done.freed", {format_bytes(bytes, run.out.texts().language())}));
  return success;
}

}  // namespace kavelo::cli
