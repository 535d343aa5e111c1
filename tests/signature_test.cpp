/*
 * Tests release-signature checking together with the signing tool. verify_release_sig is run
 * against the built-in development key with good, malformed and mismatched signatures,
 * verify_signature with keys of the wrong form, and a signature made by the openssl command line
 * is checked too. The SignTool tests run the built tool through the shell as a separate process
 * and check its exit status, its output and the files it writes. What the tool prints is then fed
 * back into the installer's manifest and file-list code. run and quoted are the helpers that build
 * and execute these command lines.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "image_writer.hpp"
#include "release/digest.hpp"
#include "release/file_list.hpp"
#include "release/manifest.hpp"
#include "release/signature.hpp"
#include "signing.hpp"
#include "state/dirs.hpp"
#include "support/catalog_origin.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the command could not start or did not exit normally. out is
// everything it wrote to stdout.
struct ToolRun {
  int status;
  std::string out;
};

// Runs a command line through the shell (test-made paths only) and keeps its output.
ToolRun run(const std::string& command) {
  // popen runs the line through /bin/sh, so paths are passed through quoted. stderr is not
  // captured unless the command redirects it with 2>&1.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  // A command ended by a signal reports -1 instead of an exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single quotes keep the shell from splitting paths that contain spaces, such as "Alpha
// Helper.app".
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

const std::string manifest_text = R"({"product_id":"alpha","version":"1.0.0"})";

TEST(ReleaseSignature, TheDevelopmentKeyIsBuiltIn) {
  // The key compiled into the installer must equal the .pub file beside the development key, so
  // changing one without the other fails here.
  EXPECT_EQ(installer::release_public_key(),
            testing::read_text(fs::path(KAVELO_DEV_KEY_PATH).replace_extension("pub")));
}

TEST(ReleaseSignature, AcceptsOnlyAnExactSignatureOfTheExactBytes) {
  const std::string good = testing::dev_signature(manifest_text);  // ends in a line feed
  // The decoded signature, used to build signatures one byte shorter and one byte longer.
  const std::string raw = *base64::decode(std::string(text::trim(good)));
  std::string flipped_text = manifest_text;
  // Flips the lowest bit of a single byte of the signed text.
  flipped_text[5] ^= 0x01;
  std::string spaced_text = manifest_text + " ";

  struct Case {
    const char* what;
    std::string bytes;
    std::string signature;
    const char* error;  // nullptr: accepted
  };
  // The cases separate the two failure messages. A signature that does not decode to exactly 64
  // bytes is "bad signature", while a well-formed one that does not match is "signature invalid".
  // White space around the signature is trimmed, but any change to the signed bytes, even one
  // trailing space, fails.
  const std::array<Case, 9> cases = {{
      {"trailing line feed", manifest_text, good, nullptr},
      {"white space around", manifest_text, "  \t" + std::string(text::trim(good)) + "\r\n ",
       nullptr},
      {"63 bytes", manifest_text, base64::encode(raw.substr(0, 63)), "bad signature"},
      {"65 bytes", manifest_text, base64::encode(raw + "x"), "bad signature"},
      {"not base64", manifest_text, "not base64 at all!", "bad signature"},
      {"empty", manifest_text, "", "bad signature"},
      {"one byte changed", flipped_text, good, "signature invalid"},
      {"white space added to the text", spaced_text, good, "signature invalid"},
      {"another text's signature", manifest_text, testing::dev_signature("other"),
       "signature invalid"},
  }};
  for (const auto& c : cases) {
    auto verified = installer::verify_release_sig(c.bytes, c.signature);
    if (c.error == nullptr) {
      EXPECT_TRUE(verified) << c.what << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }
}

TEST(ReleaseSignature, RefusesAKeyOfTheWrongForm) {
  const std::string signature = testing::dev_signature(manifest_text);
  EXPECT_EQ(
      installer::verify_signature(base64::encode(std::string(31, 'k')), manifest_text, signature)
          .error(),
      "bad key");
  // Key text that is not base64 only has to fail; its message is not checked.
  EXPECT_FALSE(installer::verify_signature("%%%%", manifest_text, signature));
  // A valid key, but not the one that signed.
  auto other = sign::public_key_of(std::string(32, '\x07'));
  EXPECT_EQ(installer::verify_signature(base64::encode(*other), manifest_text, signature).error(),
            "signature invalid");
}

TEST(ReleaseSignature, AnOpensslMadeSignatureFromTheSameSeedVerifies) {
  testing::TempHome home;
  // PKCS#8 wrapping of a raw Ed25519 seed, so the openssl command line can read it.
  const std::string pkcs8_prefix("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20",
                                 16);
  testing::write_text(home.root() / "key.der", pkcs8_prefix + testing::dev_seed());
  testing::write_text(home.root() / "message", manifest_text);
  // -rawin signs the message bytes themselves, and base64 -w0 prints the signature as one
  // unwrapped line with no line feed.
  ToolRun signed_by_openssl =
      run("openssl pkeyutl -sign -rawin -keyform DER -inkey " + quoted(home.root() / "key.der") +
          " -in " + quoted(home.root() / "message") + " | base64 -w0");
  ASSERT_EQ(signed_by_openssl.status, 0);
  EXPECT_TRUE(installer::verify_release_sig(manifest_text, signed_by_openssl.out));
}

class SignTool : public ::testing::Test {
 protected:
  testing::TempHome home;
  const std::string tool = KAVELO_SIGN_PATH;
};

TEST_F(SignTool, KeygenWritesAPrivateSecretAndNeverReplacesIt) {
  const fs::path secret = home.root() / "k.key";
  const fs::path pub = home.root() / "k.pub";
  // keygen writes a secret file and a public file; the secret must be readable and writable by its
  // owner only.
  ASSERT_EQ(run(tool + " keygen " + quoted(secret) + " " + quoted(pub)).status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const std::string public_text = testing::read_text(pub);
  // 45 characters: 44 base64 characters for a 32-byte key, plus a line feed.
  EXPECT_EQ(public_text.size(), 45u);
  EXPECT_EQ(public_text.back(), '\n');
  const std::string secret_text = testing::read_text(secret);
  EXPECT_EQ(base64::decode(std::string(text::trim(secret_text)))->size(), 32u);

  // A second keygen onto an existing secret must exit 1, leave the secret as it was and create no
  // public file. It must also not print the secret, even to stderr, which 2>&1 folds into out.
  ToolRun again =
      run(tool + " keygen " + quoted(secret) + " " + quoted(home.root() / "x.pub") + " 2>&1");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(testing::read_text(secret), secret_text);
  EXPECT_FALSE(fs::exists(home.root() / "x.pub"));
  EXPECT_EQ(again.out.find(std::string(text::trim(secret_text))), std::string::npos);
}

TEST_F(SignTool, SignAndVerifyAgreeWithTheLauncher) {
  const fs::path file = home.root() / "catalog.json";
  testing::write_text(file, R"({"generated_at": "2026-12-01"})");
  // Signs with the development secret. The signature is written to the file's name with ".sig"
  // appended.
  ASSERT_EQ(run(tool + " sign " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(file)).status, 0);
  const std::string signature = testing::read_text(file.string() + ".sig");
  EXPECT_EQ(signature.back(), '\n');
  EXPECT_EQ(signature.size(), 89u);  // 88 base64 characters of 64 bytes, and a line feed
  EXPECT_TRUE(installer::verify_release_sig(testing::read_text(file), signature));

  const std::string pub = quoted(fs::path(KAVELO_DEV_KEY_PATH).replace_extension("pub"));
  EXPECT_EQ(run(tool + " verify " + pub + " " + quoted(file)).status, 0);
  // Changing one character of the file after signing makes verify exit with 1.
  testing::write_text(file, R"({"generated_at": "2026-12-02"})");
  EXPECT_EQ(run(tool + " verify " + pub + " " + quoted(file) + " 2>/dev/null").status, 1);
}

TEST_F(SignTool, SignWithExpiresSetsASignedExpiryKeepingTheRest) {
  const fs::path file = home.root() / "catalog.json";
  testing::write_text(file,
                      R"({"generated_at": "2026-12-01", "expires_at": "old", "products": []})");
  // Taken before the run so the expiry can be bounded on both sides: at least 30 days after this
  // moment and at most 30 days after the run ends.
  const auto before = static_cast<std::int64_t>(state::now());
  ASSERT_EQ(
      run(tool + " sign " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(file) + " --expires 30")
          .status,
      0);
  const std::string text = testing::read_text(file);
  EXPECT_TRUE(installer::verify_release_sig(text, testing::read_text(file.string() + ".sig")));
  const Json catalog = *json::parse_strict(text);
  std::vector<std::string> names;
  for (const auto& [name, value] : catalog.items()) names.push_back(name);
  // Member order is kept: expires_at is replaced where it stood instead of being moved to the end.
  EXPECT_EQ(names, (std::vector<std::string>{"generated_at", "expires_at", "products"}));
  const auto expires = rfc3339::parse(catalog["expires_at"].get<std::string>());
  ASSERT_TRUE(expires);
  // 30 * 86'400 is 2,592,000 seconds, 30 days.
  EXPECT_GE(*expires, before + 30 * 86'400);
  EXPECT_LE(*expires, static_cast<std::int64_t>(state::now()) + 30 * 86'400);

  // Zero, negative, non-numeric and 36501 days must each exit 1, and the file signed by the good
  // run must stay unchanged.
  for (const char* days : {"0", "-1", "x", "36501"}) {
    EXPECT_EQ(run(tool + " sign " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(file) +
                  " --expires " + days + " 2>/dev/null")
                  .status,
              1)
        << days;
  }
  EXPECT_EQ(testing::read_text(file), text);
}

TEST_F(SignTool, ReleasePrintsASignedReleaseTheInstallerAccepts) {
  // A real disk image of two bundles, with an executable and a link.
  const fs::path packed = home.root() / "packed";
  // Two bundles, each with a 100000-byte plist, an executable script and a relative symlink, so
  // the image and its file list carry real content.
  for (const char* app : {"Alpha.app", "Alpha Helper.app"}) {
    const fs::path contents = packed / app / "Contents";
    fs::create_directories(contents / "MacOS");
    testing::write_text(contents / "Info.plist", std::string(100000, 'p'));
    testing::write_text(contents / "MacOS" / "run", "#!/bin/sh\n");
    fs::permissions(contents / "MacOS" / "run", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("MacOS/run", contents / "Current");
  }
  const fs::path package = home.root() / "alpha.dmg";
  ASSERT_TRUE(image::write_iso_image(packed, package));
  const std::uint64_t size = fs::file_size(package);
  // release prints one JSON release entry on stdout and writes the file list beside the package.
  ToolRun made = run(tool + " release " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(package) +
                     " --url https://example.com/alpha.dmg --product alpha --version 1.2.0"
                     " --channel beta --apps 'Alpha.app,Alpha Helper.app' --launch Alpha.app"
                     " --app-support Alpha --preferences com.example.alpha --min-launcher 0.10");
  ASSERT_EQ(made.status, 0);
  Json release = Json::parse(made.out);
  std::vector<std::string> members;
  for (const auto& [name, value] : release.items()) members.push_back(name);
  // The printed members must appear in exactly this order.
  EXPECT_EQ(members, (std::vector<std::string>{"os", "arch", "channel", "version", "size_bytes",
                                               "url", "manifest", "signature"}));
  EXPECT_EQ(release["size_bytes"], size);
  EXPECT_EQ(release["url"], "https://example.com/alpha.dmg");

  // manifest holds JSON as text, and the signature covers exactly these bytes, so they are
  // verified before being parsed.
  const std::string manifest_text = release["manifest"];
  ASSERT_TRUE(
      installer::verify_release_sig(manifest_text, release["signature"].get<std::string>()));
  auto manifest = installer::parse_manifest(manifest_text);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(installer::verify_manifest(*manifest, "alpha"));
  // The package is described by its kind, the SHA-256 of the image file and the size measured
  // before the run.
  EXPECT_EQ(manifest->package, (installer::Package{"dmg", *installer::sha256_file(package), size}));
  EXPECT_EQ(manifest->install.apps, (std::vector<std::string>{"Alpha.app", "Alpha Helper.app"}));
  EXPECT_EQ(manifest->data.preferences, std::vector<std::string>{"com.example.alpha"});
  EXPECT_EQ(manifest->channel, "beta");
  EXPECT_EQ(manifest->min_launcher, "0.10");

  // The file list of the image's bundles lies beside the package, as the manifest names it.
  const fs::path list = home.root() / "alpha.files.json";
  const std::string list_text = testing::read_text(list);
  ASSERT_TRUE(manifest->files);
  // The list's URL is the package URL with ".dmg" replaced by ".files.json", and its digest and
  // size are those of the exact list text.
  EXPECT_EQ(*manifest->files,
            (installer::RemoteFile{"https://example.com/alpha.files.json",
                                   installer::sha256_bytes(list_text), list_text.size()}));
  auto listed = installer::list_bundles(
      {{"Alpha.app", packed / "Alpha.app"}, {"Alpha Helper.app", packed / "Alpha Helper.app"}});
  ASSERT_TRUE(listed) << listed.error();
  // Listing the unpacked folders directly must give the same text the tool produced from the
  // image.
  EXPECT_EQ(list_text, installer::file_list_text(*listed));

  // Without a list: the manifest of a release made before lists existed.
  fs::remove(list);
  // With --file-list no, files is absent from the manifest and no list file is written.
  ToolRun unlisted = run(tool + " release " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(package) +
                         " --url u --product alpha --version 1 --channel stable --apps Alpha.app"
                         " --launch Alpha.app --file-list no");
  ASSERT_EQ(unlisted.status, 0);
  EXPECT_FALSE(
      installer::parse_manifest(Json::parse(unlisted.out)["manifest"].get<std::string>())->files);
  EXPECT_FALSE(fs::exists(list));

  // An app path that leads out of the image is refused with status 1, and nothing is printed.
  ToolRun refused = run(tool + " release " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(package) +
                        " --url u --product alpha --version 1 --channel stable --apps ../x.app"
                        " --launch ../x.app 2>/dev/null");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // A package that is no image cannot be listed, so nothing is signed.
  testing::write_text(package, "not an image");
  ToolRun unreadable =
      run(tool + " release " + quoted(KAVELO_DEV_KEY_PATH) + " " + quoted(package) +
          " --url u --product alpha --version 1 --channel stable --apps A.app"
          " --launch A.app 2>/dev/null");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, "");
}

}  // namespace
}  // namespace kavelo
