#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "cli/client.hpp"
#include "cli/exit_status.hpp"
#include "cli/options.hpp"
#include "cli/output.hpp"

namespace kavelo::cli {

// The install under way, for Ctrl-C to cancel.
class InstallWatch {
 public:
  void start(std::string product_id);
  void stop();
  // The product to cancel, the first time only; nullopt when there is nothing (more) to cancel.
  std::optional<std::string> take_for_cancel();

 private:
  std::mutex mutex_;
  std::optional<std::string> product_;
  bool cancel_sent_ = false;
};

// One run of a subcommand: how it calls the core and where it prints.
struct Run {
  Client& client;
  Output& out;
  const Invocation& invocation;
  InstallWatch& installs;

  // Prints a failure reply (with --json as {"error": ...}) and returns its exit status.
  ExitStatus fail(const Json& error);
  // Prints a text of the program's own as a failure.
  ExitStatus fail_text(const std::string& text, ExitStatus status = failure);

  // The catalog's products as the interface reads them (static origin or account server);
  // warns when the catalog is stale or only the stored copy could be read.
  command::Reply catalog();
  // The registry as `installed` answers it: product id -> record.
  command::Reply installed();

  // Runs one install-like command (install, install_version, rollback) with Ctrl-C cancelling
  // it; returns the reply.
  command::Reply install_work(const std::string& product_id, const std::string& command, Json args);
};

// Finds a product of the catalog by id; null when absent.
const Json* find_product(const Json& catalog, const std::string& id);

// Whether the catalog's product (null when absent) offers a newer release than the version of
// the installed record.
bool has_update(const Json* product, const Json& record);

}  // namespace kavelo::cli
