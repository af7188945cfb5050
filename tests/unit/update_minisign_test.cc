/*
 * Checks public key parsing, signature parsing and verification against keys and signatures that a
 * real minisign process makes. The suite builds two key pairs and two signatures once, and the
 * tests read them as shared state, changing only copies. File texts are split into lines, altered
 * one piece at a time, wrapped in base64 and handed to the parsers; signatures that parse go on to
 * verify or verify_file. One further test compares the built-in update configuration with the
 * public key kept in the source tree.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "host/update/minisign.hh"
#include "host/update/updater.hh"
#include "unit/update_fixtures/support.hh"

namespace tabbynap::update {
namespace {

using testing::base64;
using testing::read_file;
using testing::SigningKey;
using testing::TempDir;
using testing::write_file;

// One key pair and one signed file per kind for the whole suite: minisign is a real process.
class UpdateMinisign : public ::testing::Test {
 protected:
  // The order matters: the directory comes first because the keys are made in it, and each payload
  // file has to be written before it is signed.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new SigningKey(SigningKey::make(dir_->path(), "release"));
    other_key_ = new SigningKey(SigningKey::make(dir_->path(), "other"));
    write_file(*dir_ / "payload.tar.gz", payload());
    // Holds the same bytes as payload.tar.gz, so the two signatures differ by kind and not by what
    // the files contain.
    write_file(*dir_ / "legacy.tar.gz", payload());
    prehashed_ = new std::string(key_->sign(*dir_ / "payload.tar.gz"));
    legacy_ = new std::string(key_->sign(*dir_ / "legacy.tar.gz", /*legacy=*/true));
  }
  // Undoes the set-up with dir_ last, since the keys were made under its path.
  static void TearDownTestSuite() {
    delete prehashed_;
    delete legacy_;
    delete other_key_;
    delete key_;
    delete dir_;
  }
  // The explicit length keeps the NUL in the middle, where a plain C string would end. The 23
  // bytes are 15 of text, a line feed, the NUL, 5 more of text and the literal's own terminator.
  static std::string payload() { return std::string("release archive\n\0bytes", 23); }
  static PublicKey public_key(const SigningKey& key) {
    auto parsed = parse_public_key(key.public_base64());
    // EXPECT, since gtest's fatal ASSERT can't be used in a function that returns a value. A
    // failed parse is recorded and the caller goes on with a default key.
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return parsed ? parsed.value() : PublicKey{};
  }

  // Static because gtest creates a new fixture object for each test. They are pointers so that
  // nothing is built, and no process started, before SetUpTestSuite runs.
  static TempDir* dir_;
  static SigningKey* key_;
  static SigningKey* other_key_;
  static std::string* prehashed_;
  static std::string* legacy_;
};
TempDir* UpdateMinisign::dir_ = nullptr;
SigningKey* UpdateMinisign::key_ = nullptr;
SigningKey* UpdateMinisign::other_key_ = nullptr;
std::string* UpdateMinisign::prehashed_ = nullptr;
std::string* UpdateMinisign::legacy_ = nullptr;

TEST_F(UpdateMinisign, BuiltInKeyIsTheCommittedPublicKey) {
  std::string pub = read_file(testing::source_dir() / "tools/update-key.pub");
  ASSERT_FALSE(pub.empty());
  UpdateConfig config = built_in_config();
  // The configuration carries base64 of the whole key file, comment line included, and not just
  // the key line.
  EXPECT_EQ(config.public_key, base64(pub));
  // A 55-character comment, a line feed, the 56-character key and a last line feed make 113 bytes,
  // which is 38 groups of three and so 152 base64 characters.
  EXPECT_EQ(config.public_key.size(), 152u);
  EXPECT_TRUE(parse_public_key(config.public_key));
  EXPECT_TRUE(config.endpoint.starts_with("https://"));
  EXPECT_TRUE(config.endpoint.ends_with("latest.json"));
  // The expected version is written out here, so a change of the built-in version has to change
  // this line too.
  EXPECT_EQ(config.running_version, "0.2.0");
  EXPECT_EQ(config.platform_key, "linux-x86_64");
}

TEST_F(UpdateMinisign, PublicKeyTable) {
  std::string text = read_file(key_->public_file);
  auto nl = text.find('\n');
  std::string comment = text.substr(0, nl);
  // The key line is base64 of 42 bytes: two for the algorithm, eight for the key id and 32 for the
  // key, hence 56 characters without the line ending.
  std::string line = text.substr(nl + 1, 56);
  {
    auto parsed = parse_public_key_text(text);
    ASSERT_TRUE(parsed);
  }
  // Reuses nl from the first key's text, which relies on both comment lines having the same
  // length.
  std::string other_comment = read_file(other_key_->public_file).substr(0, nl);
  struct Case {
    const char* what;
    std::string base64_form;
    bool ok;
  };
  // The offsets count into the comment line: its prefix "untrusted comment: " takes 19 characters,
  // and "minisign public key " ends at 39, where the key id starts. That id must agree with the
  // one inside the key line, in either case of letters. Cutting the key line to 52 characters
  // leaves valid base64 of only 39 bytes, so the length check has to catch it.
  const Case cases[] = {
      {"as generated", base64(text), true},
      {"windows line endings", base64(comment + "\r\n" + line + "\r\n"), true},
      {"last line without its line feed", base64(comment + "\n" + line), true},
      {"not base64", "not*base64", false},
      {"base64 cut by one character", base64(text).substr(0, base64(text).size() - 1), false},
      {"one line only", base64(line + "\n"), false},
      {"three lines", base64(text + "extra\n"), false},
      {"comment without its prefix", base64(comment.substr(19) + "\n" + line + "\n"), false},
      {"key id in lower case",
       base64(comment.substr(0, 39) +
              [&] {
                std::string id = comment.substr(39);
                // tolower is undefined for negative values, hence the step through unsigned char.
                for (char& ch : id)
                  ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return id;
              }() +
              "\n" + line + "\n"),
       true},
      {"comment naming another key id", base64(other_comment + "\n" + line + "\n"), false},
      {"key line cut short", base64(comment + "\n" + line.substr(0, 52) + "\n"), false},
      {"key line that is a signature tag", base64(comment + "\n" + "RUQ" + line.substr(3) + "\n"),
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_public_key(c.base64_form);
    EXPECT_EQ(parsed.ok(), c.ok) << c.what;
  }
}

// minisign's default kind verifies; the legacy kind (-l), whose check needs the whole file in
// memory, is refused as it is read, whatever it signs.
TEST_F(UpdateMinisign, VerifiesThePrehashedKindAndRefusesTheLegacyOne) {
  PublicKey key = public_key(*key_);
  auto sig = parse_signature(base64(*prehashed_));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "tabbynap test release");
  // The same bytes are checked from memory and then from disk, so both paths have to agree.
  EXPECT_TRUE(verify(key, *sig, payload()));
  EXPECT_TRUE(verify_file(key, *sig, *dir_ / "payload.tar.gz"));

  EXPECT_FALSE(parse_signature(base64(*legacy_)));
  EXPECT_FALSE(parse_signature_text(*legacy_));
}

TEST_F(UpdateMinisign, RefusesWhatMinisignRefuses) {
  PublicKey key = public_key(*key_);
  PublicKey other = public_key(*other_key_);
  {
    auto sig = parse_signature(base64(*prehashed_));
    ASSERT_TRUE(sig);
    std::string tampered = payload();
    // Flips the lowest bit of the fourth byte, turning 'e' into 'd'; the length stays the same, so
    // only the content gives it away.
    tampered[3] ^= 1;
    EXPECT_FALSE(verify(key, *sig, tampered)) << "tampered archive";
    EXPECT_FALSE(verify(key, *sig, payload() + "x")) << "appended byte";
    EXPECT_FALSE(verify(other, *sig, payload())) << "another key";

    Signature comment_changed = *sig;
    // The payload and its own signature still match here. Only the global signature, which covers
    // the trusted comment, can refuse this.
    comment_changed.trusted_comment = "timestamp:0\tfile:other";
    EXPECT_FALSE(verify(key, comment_changed, payload())) << "tampered trusted comment";

    Signature same_id_wrong_key = *sig;  // the key id alone does not make a signature valid
    PublicKey impostor = other;
    // The other key would already fail on its id. With the id made equal, only the check with the
    // key bytes is left to refuse it.
    impostor.key_id = key.key_id;
    EXPECT_FALSE(verify(impostor, same_id_wrong_key, payload()));
  }
}

TEST_F(UpdateMinisign, SignatureTextTable) {
  std::string text = *prehashed_;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    // A last line feed moves the position to the end of the text, so no empty fifth line is added.
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](const std::vector<std::string>& l) {
    std::string out;
    for (const auto& s : l) out += s + "\n";
    return out;
  };
  // Replaces one line of a valid signature in a copy, so each such row fails for a single reason.
  auto with = [&](std::size_t index, const std::string& value) {
    auto copy = lines;
    copy[index] = value;
    return join(copy);
  };
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  // The cut lines remain valid base64 but decode too short: 96 of 100 characters give 72 bytes
  // instead of 74, and 84 of 88 give 63 instead of 64. The row of asterisks has the right length
  // and the wrong alphabet. Dropping 8 characters from the trusted comment removes "trusted ".
  const Case cases[] = {
      {"as made", text, true},
      {"windows line endings",
       lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n", true},
      {"three lines", join({lines[0], lines[1], lines[2]}), false},
      {"untrusted comment without its prefix", with(0, "signature"), false},
      {"trusted comment without its prefix", with(2, lines[2].substr(8)), false},
      {"signature line cut short", with(1, lines[1].substr(0, 96)), false},
      {"unknown algorithm", with(1, "Rk" + lines[1].substr(2)), false},
      {"global signature cut short", with(3, lines[3].substr(0, 84)), false},
      {"global signature not base64", with(3, std::string(88, '*')), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_signature_text(c.text).ok(), c.parses) << c.what;
    EXPECT_EQ(parse_signature(base64(c.text)).ok(), c.parses) << c.what;
  }
  // The manifest carries base64 of the file, never the file itself.
  EXPECT_FALSE(parse_signature(text));
  EXPECT_FALSE(parse_signature(""));
}

}  // namespace
}  // namespace tabbynap::update
