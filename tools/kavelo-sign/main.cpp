// kavelo-sign: the maker's tool for the release key. Makes key pairs, signs catalogs, builds
// signed release objects and checks signatures. It never prints a secret key.

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patch_maker.hpp"
#include "release/digest.hpp"
#include "release/signature.hpp"
#include "signing.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace {

using namespace kavelo;

// Files signed here are catalogs and small texts; this bounds a mistaken argument.
constexpr std::size_t max_signed_bytes = 1u << 30;

// Shown whenever a command line is malformed; usage errors exit with status 2 and every other
// failure with status 1, so a script can tell the two apart.
constexpr const char* usage =
    "usage:\n"
    "  kavelo-sign keygen SECRET PUBLIC\n"
    "  kavelo-sign sign SECRET FILE [--expires DAYS]\n"
    "  kavelo-sign release SECRET PACKAGE --url URL --product ID --version V --channel C\n"
    "      --apps A[,B...] --launch A [--os macos] [--arch arm64] [--app-support N,...]\n"
    "      [--preferences D,...] [--min-launcher V] [--format dmg] [--bundles DIR]\n"
    "      [--file-list yes|no]\n"
    "      [--patch FROM,URL,FILE]...   a patch from version FROM, served at URL\n"
    "  kavelo-sign patch OLD NEW OUT --apps A[,B...]\n"
    "      writes to OUT the patch from the bundles A, B... in folder OLD (the installed\n"
    "      release) to those in folder NEW, and prints its SHA-256 and size\n"
    "  kavelo-sign verify PUBLIC FILE [SIGFILE]\n";

// Prints the message after the tool's name on standard error and returns status 1 for main to pass
// on.
int fail(const std::string& message) {
  std::cerr << "kavelo-sign: " << message << "\n";
  return 1;
}

int usage_error() {
  std::cerr << usage;
  return 2;
}

// Splits on commas and drops empty items. For example, "a,,b," gives {"a", "b"}: the empty pieces
// at 2 and 5 are skipped, and the loop condition `start <= size` lets the last piece be read. An
// empty text gives an empty list.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

int keygen(const std::vector<std::string>& args) {
  // Takes exactly SECRET and PUBLIC.
  if (args.size() != 2) return usage_error();
  auto made = sign::keygen(args[0], args[1]);
  if (!made) return fail(made.error());
  return 0;
}

// Whole days from 1 to 36500, or nullopt.
std::optional<std::int64_t> expiry_days(const std::string& text) {
  // Allowing at most five digits keeps the sum far from overflow until the range check. Signs are
  // rejected, and leading zeros are accepted, so "00007" gives 7.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::int64_t days = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > 36500) return std::nullopt;
  return days;
}

// With --expires, the catalog's "expires_at" is set to that many days from now and the file
// rewritten before it is signed, so the expiry is covered by the signature.
int sign_file(const std::vector<std::string>& args) {
  std::optional<std::int64_t> days;
  // --expires is accepted only as the third and fourth arguments, after SECRET and FILE.
  if (args.size() == 4 && args[2] == "--expires") {
    days = expiry_days(args[3]);
    if (!days) return fail("--expires takes a whole number of days from 1 to 36500");
  } else if (args.size() != 2) {
    return usage_error();
  }
  // The secret is read before the file is touched, so a bad key stops the command before the
  // catalog is rewritten.
  auto seed = sign::read_secret(args[0]);
  if (!seed) return fail(seed.error());
  auto bytes = state::read_file(args[1], max_signed_bytes);
  if (!bytes) return fail(args[1] + ": cannot read the file");
  if (days) {
    const auto now = static_cast<std::int64_t>(state::now());
    // Adds 86 400 seconds per day; for example, --expires 30 adds 2 592 000 to the current time.
    auto expiring = sign::with_expiry(*bytes, now + *days * 86'400);
    if (!expiring) return fail(args[1] + ": " + expiring.error());
    // The file on disk is replaced, so the catalog kept beside its ".sig" is the same text that
    // gets signed.
    if (auto written = state::replace_file(args[1], *expiring); !written) {
      return fail(args[1] + ": " + written.error());
    }
    // From here the rewritten text is signed, not the bytes first read.
    bytes = std::move(*expiring);
  }
  auto signature = sign::signature_text(*seed, *bytes);
  if (!signature) return fail(signature.error());
  const std::string target = args[1] + ".sig";
  // The signature goes to FILE with ".sig" appended, as base64 text and a line feed. This is the
  // default path that verify looks for.
  auto written = state::replace_file(target, *signature + "\n");
  if (!written) return fail(target + ": " + written.error());
  return 0;
}

// "FROM,URL,FILE": the version never holds a comma and the file is named last, so a comma in
// the URL stays in it.
tl::expected<sign::PatchOption, std::string> patch_option(const std::string& text) {
  const auto first = text.find(',');
  const auto last = text.rfind(',');
  if (first == std::string::npos || first == last) {
    return tl::unexpected("--patch takes FROM,URL,FILE: " + text);
  }
  return sign::PatchOption{text.substr(0, first), text.substr(first + 1, last - first - 1),
                           text.substr(last + 1)};
}

int patch(const std::vector<std::string>& args) {
  // Takes exactly OLD NEW OUT --apps LIST. The hash and size go to standard output for scripts,
  // and the counts go to standard error.
  if (args.size() != 5 || args[3] != "--apps") return usage_error();
  auto made = sign::make_patch(args[0], args[1], split_list(args[4]), args[2]);
  if (!made) return fail(made.error());
  // Hashes the finished patch, which make_patch has already renamed into place at OUT.
  auto sha256 = installer::sha256_file(args[2]);
  if (!sha256) return fail(args[2] + ": " + sha256.error());
  std::cout << *sha256 << " " << made->bytes << "\n";
  std::cerr << "kavelo-sign: " << made->deltas << " deltas, " << made->wholes << " whole files, "
            << made->others << " folders, links and removals\n";
  return 0;
}

int release(const std::vector<std::string>& args) {
  // args[0] is the secret and args[1] the package. Options follow from index 2 as name and value
  // pairs.
  if (args.size() < 2) return usage_error();
  std::map<std::string, std::string> options;
  sign::ReleaseOptions o;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    // Every option needs a value, so a trailing name with nothing after it is a usage error.
    if (!args[i].starts_with("--") || i + 1 >= args.size()) return usage_error();
    // --patch may be repeated and each one adds a patch. Any other option given twice keeps only
    // its last value in the map.
    if (args[i] == "--patch") {
      auto patch = patch_option(args[i + 1]);
      if (!patch) return fail(patch.error());
      o.patches.push_back(std::move(*patch));
      continue;
    }
    options[args[i].substr(2)] = args[i + 1];
  }
  // Maps option names to the fields they fill, so one loop sets them all. An option that is absent
  // leaves the ReleaseOptions default, such as "macos" or "dmg".
  const std::map<std::string, std::string*> texts = {
      {"url", &o.url},         {"product", &o.product_id},
      {"version", &o.version}, {"channel", &o.channel},
      {"launch", &o.launch},   {"os", &o.os},
      {"arch", &o.arch},       {"min-launcher", &o.min_launcher},
      {"format", &o.format}};
  std::string bundles;
  std::string file_list = "yes";
  const std::map<std::string, std::vector<std::string>*> lists = {
      {"apps", &o.apps}, {"app-support", &o.app_support}, {"preferences", &o.preferences}};
  // The map is sorted, so when several names are unknown the one reported is the first in
  // alphabetical order.
  for (const auto& [name, value] : options) {
    if (auto text = texts.find(name); text != texts.end()) {
      *text->second = value;
    } else if (name == "bundles") {
      bundles = value;
    } else if (name == "file-list") {
      file_list = value;
    } else if (auto list = lists.find(name); list != lists.end()) {
      *list->second = split_list(value);
    } else {
      return fail("unknown option --" + name);
    }
  }
  // Checks only that these options were given: "--url ''" passes this test.
  for (const char* required : {"url", "product", "version", "channel", "apps", "launch"}) {
    if (!options.contains(required)) return fail(std::string("--") + required + " is required");
  }
  if (file_list != "yes" && file_list != "no") return fail("--file-list is yes or no");
  o.file_list = file_list == "yes";
  o.bundles = bundles;
  // The secret is read only after every option has been checked, so a bad command line fails
  // without opening the key.
  auto seed = sign::read_secret(args[0]);
  if (!seed) return fail(seed.error());
  auto object = sign::release(*seed, args[1], o);
  if (!object) return fail(object.error());
  // The signed release object is printed pretty on standard output, for pasting into a catalog's
  // "releases".
  auto text = json::pretty(*object);
  if (!text) return fail(text.error());
  std::cout << *text << "\n";
  return 0;
}

int verify(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usage_error();
  // With no SIGFILE, the signature is looked for at FILE with ".sig" appended, which is where sign
  // writes it.
  const std::string sig_path = args.size() == 3 ? args[2] : args[1] + ".sig";
  // The key and the signature are small texts, so reads of them are capped at 4096 bytes. Success
  // prints nothing and returns 0.
  auto key = state::read_file(args[0], 4096);
  if (!key) return fail(args[0] + ": cannot read the public key");
  auto bytes = state::read_file(args[1], max_signed_bytes);
  if (!bytes) return fail(args[1] + ": cannot read the file");
  auto signature = state::read_file(sig_path, 4096);
  if (!signature) return fail(sig_path + ": cannot read the signature");
  auto verified = installer::verify_signature(*key, *bytes, *signature);
  if (!verified) return fail(verified.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error();
  const std::string command = argv[1];
  // The program name and the command are dropped, so each handler sees only its own arguments.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "sign") return sign_file(args);
  if (command == "release") return release(args);
  if (command == "verify") return verify(args);
  if (command == "patch") return patch(args);
  return usage_error();
}
