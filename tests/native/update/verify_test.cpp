// minisign verification against signatures made by the real minisign program with a fresh key: both
// signature forms verify; a changed package, another key, a damaged global signature or trusted comment
// and text that is not Base64 are refused.
#include <gtest/gtest.h>

#include "support.h"
#include "update/minisign.h"

using namespace norvane::update;
using update_test::base64;
using update_test::Signer;

namespace {

// Built once, before the tests run. Each byte keeps the low 8 bits of the expression. i * 131
// alone would repeat every 256 bytes; i >> 7 steps up every 128 bytes and stretches the period to
// 32768.
const std::string kPackage = [] {
  std::string s;
  for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  return s;
}();

// Drops the newlines. A final newline adds no empty last element, so join gives back a text that
// ends in one unchanged. In a signature file, index 1 is the signature, 2 the trusted comment and
// 3 the global signature.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The signature file with one line replaced by `edit(line)`.
std::string edited(const std::string& file, std::size_t line, const std::function<std::string(std::string)>& edit) {
  auto lines = lines_of(file);
  // at() throws when the file has too few lines, so a case cannot pass by editing nothing.
  lines.at(line) = edit(lines.at(line));
  // Encodes the whole file again, because verify_package takes the Base64 of the file, not its
  // text.
  return base64(join(lines));
}

// Flips one bit of the decoded Base64 line.
std::string flip_in_base64(const std::string& line, std::size_t byte, char mask = 0x01) {
  // The index counts decoded bytes, not characters, and must lie inside the decoded data. In a
  // signature line, bytes 0 and 1 are the algorithm, 2 to 9 the key id, and the signature follows.
  auto raw = decode_base64(line);
  if (!raw) throw std::runtime_error("not base64");
  (*raw)[byte] ^= mask;
  return base64(*raw);
}

// The tests share one Signer, and so one key pair, made before the first test and deleted after
// the last.
class Verify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new Signer(); }
  static void TearDownTestSuite() { delete signer_; }
  static PublicKey key() {
    auto k = parse_public_key(signer_->public_key());
    // An exception fails the calling test with the parser's own message, before an empty result is
    // read.
    if (!k) throw std::runtime_error(k.error());
    return *k;
  }
  static Signer* signer_;
};
Signer* Verify::signer_ = nullptr;

TEST_F(Verify, BothSignatureFormsOfMinisignVerify) {
  for (const bool legacy : {false, true}) {
    const std::string file = signer_->signature_file(kPackage, legacy);
    // The signature line names its algorithm: "ED" prehashed (the default), "Ed" the pure form.
    const auto alg = decode_base64(lines_of(file).at(1));
    // Stops here if decoding failed, since the next line reads through alg.
    ASSERT_TRUE(alg);
    EXPECT_EQ(alg->substr(0, 2), legacy ? "Ed" : "ED");
    const auto st = verify_package(kPackage, base64(file), key());
    EXPECT_TRUE(st) << (legacy ? "legacy: " : "prehashed: ") << st.error();
  }
}

TEST_F(Verify, RefusesWhatDoesNotMatch) {
  const std::string prehashed = signer_->signature_file(kPackage);
  const std::string legacy = signer_->signature_file(kPackage, true);
  // Its signature is over the unchanged package, so only the key can be the reason for refusal.
  Signer other;
  const std::string foreign = other.signature_file(kPackage);
  std::string flipped = kPackage;
  flipped[123456] ^= 0x20;

  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    // Only the start of the message; more text may follow it.
    const char* error;
  };
  // Byte 3 falls in the key id and byte 20 in the signature. At byte 1, mask 0x20 turns "ED" into
  // "Ed", a known algorithm, so that row fails on the signature itself; the default mask gives
  // "EE", which is unknown.
  const std::vector<Case> cases = {
      {"a flipped package byte (prehashed)", flipped, base64(prehashed), "the package signature does not match the package"},
      {"a flipped package byte (legacy)", flipped, base64(legacy), "the package signature does not match the package"},
      {"a shorter package", kPackage.substr(1), base64(prehashed), "the package signature does not match the package"},
      {"another key", kPackage, base64(foreign), "the package was signed with another key"},
      {"the key id changed in the signature", kPackage, edited(prehashed, 1, [](std::string l) { return flip_in_base64(l, 3); }),
       "the package was signed with another key"},
      {"a flipped signature bit", kPackage, edited(prehashed, 1, [](std::string l) { return flip_in_base64(l, 20); }),
       "the package signature does not match the package"},
      {"a prehashed signature relabelled as pure", kPackage, edited(prehashed, 1, [](std::string l) { return flip_in_base64(l, 1, 0x20); }),
       "the package signature does not match the package"},
      {"an unknown algorithm", kPackage, edited(prehashed, 1, [](std::string l) { return flip_in_base64(l, 1); }),
       "the package signature uses an unknown algorithm"},
      {"a bad global signature", kPackage, edited(prehashed, 3, [](std::string l) { return flip_in_base64(l, 10); }),
       "the package signature's trusted comment does not match its global signature"},
      {"a changed trusted comment", kPackage, edited(prehashed, 2, [](std::string l) { return l + "x"; }),
       "the package signature's trusted comment does not match its global signature"},
      {"a changed trusted comment (legacy)", kPackage, edited(legacy, 2, [](std::string l) { return l.replace(20, 1, "X"); }),
       "the package signature's trusted comment does not match its global signature"},
      {"the signature text is not Base64", kPackage, "not base64 at all!", "the package signature is not valid Base64"},
      {"Base64 without its padding", kPackage, base64(prehashed).substr(0, base64(prehashed).find('=')),
       "the package signature is not valid Base64"},
      {"the raw signature file instead of its Base64", kPackage, prehashed, "the package signature is not valid Base64"},
      {"a byte above 0x7f among the Base64 digits", kPackage, base64(prehashed).replace(8, 1, "\xe1"),
       "the package signature is not valid Base64"},
      {"a signature line that is not Base64", kPackage, edited(prehashed, 1, [](std::string l) { return l.substr(1); }),
       "the package signature is not a minisign signature"},
      {"no trusted comment line", kPackage, edited(prehashed, 2, [](std::string) { return std::string("comment: x"); }),
       "the package signature is not a minisign signature"},
      {"an empty signature", kPackage, "", "the package signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    const auto st = verify_package(c.package, c.signature, key());
    EXPECT_FALSE(st) << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << c.what << ": " << st.error();
  }
}

TEST_F(Verify, PublicKeyTexts) {
  // 152 characters are 38 Base64 groups, which is 112 to 114 bytes of key file.
  EXPECT_EQ(signer_->public_key().size(), 152u);  // the size of the build setting
  struct Case {
    std::string text;
    const char* error;
  };
  // "@@@@" has a valid length but characters outside the alphabet. "RWQ=" decodes to just the two
  // bytes "Ed", with no key after them; the last row has no key line.
  const std::vector<Case> cases = {
      {"", "no update public key is built into this program"},
      {"@@@@", "the update public key is not valid Base64"},
      {"QQ\xe1J", "the update public key is not valid Base64"},
      {base64("untrusted comment: x\nRWQ=\n"), "the update public key is not a minisign public key"},
      {base64("untrusted comment: only a comment\n"), "the update public key is not a minisign public key"},
  };
  for (const Case& c : cases) {
    const auto k = parse_public_key(c.text);
    EXPECT_FALSE(k) << c.text;
    // The whole message must match here, not only its start.
    EXPECT_EQ(k.error(), c.error);
  }
}

}  // namespace
