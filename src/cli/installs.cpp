/*
 * Subcommands that install, change or start products, each sending one core command through Run
 * and reporting the reply as a human line or, with --json, as a JSON value. Installs go through
 * run.install_work, and the version installed beforehand lets the result say whether anything
 * changed. update takes either the named ids or, with --all, the products the catalog has a newer
 * release for, skipping held ones. It then updates them one after another, collecting the
 * successes and failures into one summary.
 */
#include "cli/json_read.hpp"
#include "cli/subcommands.hpp"

namespace kavelo::cli {
namespace {

// Empty when the installed list can't be read or has no record for id, so a first install never
// counts as up to date.
std::string installed_version(Run& run, const std::string& id) {
  auto installed = run.installed();
  const Json* record = installed ? member_of(*installed, id) : nullptr;
  return record ? text_of(*record, "version") : std::string();
}

ExitStatus finish_install(Run& run, const std::string& id, const command::Reply& reply,
                          const std::string& before) {
  if (!reply) return run.fail(reply.error());
  // A reply that isn't a string is compared and shown as its JSON text; for example, the number 3
  // becomes "3".
  const std::string version = reply->is_string() ? reply->get<std::string>() : reply->dump();
  if (run.out.json()) {
    run.out.value(*reply);
  } else if (version == before) {
    run.out.line(run.out.texts().format("done.up_to_date", {id, version}));
  } else {
    run.out.line(run.out.texts().format("done.installed", {id, version}));
  }
  return success;
}

// A command that answers null on success and has no progress of its own.
ExitStatus simple(Run& run, const std::string& command, Json args, const std::string& done_key) {
  auto reply = run.client.call(command, std::move(args));
  if (!reply) return run.fail(reply.error());
  run.out.value(*reply);
  // The done text gets the first plain argument, which is the product id for each caller here.
  run.out.line(run.out.texts().format(done_key, {run.invocation.args[0]}));
  return success;
}

}  // namespace

ExitStatus install(Run& run) {
  const std::string& id = run.invocation.args[0];
  // Read before the install so finish_install can tell an unchanged version from a new one.
  const std::string before = installed_version(run, id);
  command::Reply reply;
  if (auto version = run.invocation.value("--version")) {
    reply = run.install_work(id, "install_version", {{"productId", id}, {"version", *version}});
  } else {
    reply = run.install_work(id, "install", {{"productId", id}, {"action", "install"}});
  }
  return finish_install(run, id, reply, before);
}

ExitStatus repair(Run& run) {
  const std::string& id = run.invocation.args[0];
  auto reply = run.install_work(id, "install", {{"productId", id}, {"action", "repair"}});
  // With an empty previous version, a repair reports "done.installed" unless the reply's version
  // text is itself empty.
  return finish_install(run, id, reply, {});
}

ExitStatus update(Run& run) {
  const Texts& t = run.out.texts();
  const bool all = run.invocation.has("--all");
  // Exactly one of --all and ids must be given: --all together with ids, or neither of them, is a
  // usage error.
  if (all == !run.invocation.args.empty()) {
    run.out.error(t("usage.update_all_or_ids"));
    return usage;
  }
  auto installed = run.installed();
  if (!installed) return run.fail(installed.error());

  // With --all the plain arguments are empty (checked above), so ids holds only what the catalog
  // loop adds.
  std::vector<std::string> ids = run.invocation.args;
  std::vector<std::string> held;
  if (all) {
    // The pending updates, as the interface's "Update all" takes them: a newer release than
    // the installed version, held products passed by.
    auto catalog = run.catalog();
    if (!catalog) return run.fail(catalog.error());
    for (const auto& [id, record] : installed->items()) {
      const Json* product = find_product(*catalog, id);
      if (!has_update(product, record)) continue;
      if (flag_of(record, "held", false)) {
        held.push_back(id);
      } else {
        ids.push_back(id);
      }
    }
    if (!held.empty()) {
      std::string names;
      // Joins the held ids as "a, b, c" for one note line.
      for (const auto& id : held) names += (names.empty() ? "" : ", ") + id;
      run.out.line(t.format("note.held_skipped", {names}));
    }
    if (ids.empty()) run.out.line(t("note.no_updates"));
  }

  Json updated = Json::object();
  Json failed = Json::object();
  ExitStatus status = success;
  for (const std::string& id : ids) {
    const Json* record = member_of(*installed, id);
    // Each product's own previous version, used for its up-to-date check.
    const std::string before = record ? text_of(*record, "version") : std::string();
    auto reply = run.install_work(id, "install", {{"productId", id}, {"action", "update"}});
    if (reply) {
      updated[id] = *reply;
      // With --json the per-product lines are left out; the summary value at the end carries the
      // results.
      if (!run.out.json()) (void)finish_install(run, id, reply, before);
      continue;
    }
    failed[id] = reply.error();
    const ExitStatus failure_status = status_of(reply.error());
    // Each failure is printed as it happens, and the loop goes on to the next product.
    if (!run.out.json()) (void)run.fail(reply.error());
    // The first failure's status is kept. For example, an offline failure followed by a plain
    // failure still exits with 4.
    if (status == success) status = failure_status;
    // Ctrl-C ends the whole run, not just the product it caught.
    if (failure_status == cancelled) {
      status = cancelled;
      break;
    }
  }
  // Printed only with --json, since value ignores it otherwise, and also after a Ctrl-C break.
  run.out.value({{"updated", updated}, {"failed", failed}, {"held", held}});
  return status;
}

ExitStatus uninstall(Run& run) {
  const std::string& id = run.invocation.args[0];
  // --delete-data is a switch, so its presence becomes a boolean in the request.
  return simple(run, "uninstall",
                {{"productId", id}, {"deleteData", run.invocation.has("--delete-data")}},
                "done.uninstalled");
}

ExitStatus launch(Run& run) {
  return simple(run, "launch", {{"productId", run.invocation.args[0]}}, "done.launched");
}

ExitStatus quit(Run& run) {
  return simple(run, "quit_product", {{"productId", run.invocation.args[0]}}, "done.quit");
}

}  // namespace kavelo::cli
