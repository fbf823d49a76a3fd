/*
 * Decodes minisign keys and signatures and checks a package against them. Both inputs are Base64
 * twice over: decode_base64 opens the outer text, split_lines cuts the result into lines, and
 * decode_base64 runs again on the lines that hold binary data. parse_public_key yields the
 * PublicKey that verify_package needs. verify_package tests the form, then the key id, then the
 * package signature, then the global signature, and the first failure ends it.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace norvane::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, eight bytes of key id, then the signature or the key: 2 + 8 + 64 = 74
// bytes here and 2 + 8 + 32 = 42 bytes for a key line.
constexpr std::size_t kSigLineBytes = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t kKeyLineBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kMaxSignatureText = 64 * 1024;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into `text`, so the decoded string must outlive them. Empty lines at the end are
// dropped, which lets a file with a final newline still count as four lines in verify_package;
// empty lines in between stay and count.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(i, nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// minisign shows key ids as the little-endian 64-bit number in hexadecimal.
std::string key_id_text(const std::uint8_t* id) {
  char buf[17];
  // The terminator of one call is overwritten by the next, so 17 bytes hold the 16 digits and the
  // last terminator.
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(buf, 16);
}

}  // namespace

// The characters of standard Base64 and its padding. libsodium's decoder is not asked alone: it takes
// bytes from 0x80 on for Base64 digits.
static bool base64_chars(std::string_view text) {
  for (const char ch : text) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                    ch == '/' || ch == '=';
    if (!ok) return false;
  }
  return true;
}

vesko::Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return vesko::fail("libsodium could not be initialised");
  if (!base64_chars(text)) return vesko::fail("not valid Base64");
  // Room for the longest possible result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, of which a
  // key line uses 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an `end` pointer given, the decoder may stop early and still report success, so the text
  // counts as Base64 only when `end` has reached the end of it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return vesko::fail("not valid Base64");
  out.resize(len);
  return out;
}

vesko::Result<PublicKey> parse_public_key(std::string_view base64_text) {
  if (base64_text.empty()) return vesko::fail("no update public key is built into this program");
  auto file = decode_base64(base64_text);
  if (!file) return vesko::fail("the update public key is " + file.error());
  std::string_view key_line;
  // Takes the first line that is neither empty nor an untrusted comment, so a bare key line
  // without the comment is accepted too.
  for (std::string_view line : split_lines(*file)) {
    if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
    key_line = line;
    break;
  }
  auto raw = decode_base64(key_line);
  if (!raw || raw->size() != kKeyLineBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return vesko::fail("the update public key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

vesko::Status verify_package(std::string_view package, std::string_view signature_base64, const PublicKey& key) {
  if (!sodium_ready()) return vesko::fail("libsodium could not be initialised");
  if (signature_base64.size() > kMaxSignatureText) return vesko::fail("the package signature is too long");
  auto file = decode_base64(signature_base64);
  if (!file) return vesko::fail("the package signature is " + file.error());
  const auto lines = split_lines(*file);
  // The line count comes first because the indexing depends on it; a fifth line is refused as
  // well.
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return vesko::fail("the package signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != kSigLineBytes || !global || global->size() != crypto_sign_BYTES)
    return vesko::fail("the package signature is not a minisign signature");
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  const bool prehashed = s[0] == 'E' && s[1] == 'D';
  if (!prehashed && !(s[0] == 'E' && s[1] == 'd'))
    return vesko::fail("the package signature uses an unknown algorithm");
  if (std::memcmp(s + 2, key.key_id.data(), 8) != 0)
    return vesko::fail("the package was signed with another key (key id " + key_id_text(s + 2) + ", expected " +
                       key_id_text(key.key_id.data()) + ")");

  const auto* msg = reinterpret_cast<const unsigned char*>(package.data());
  int bad;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Unkeyed BLAKE2b with the full 64-byte output; a shorter output would be a different hash,
    // and the signature would not match.
    crypto_generichash(hash, sizeof hash, msg, package.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(s + 10, hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(s + 10, msg, package.size(), key.key.data());
  }
  if (bad) return vesko::fail("the package signature does not match the package");

  // The global signature binds the trusted comment to this signature.
  std::string signed_comment(reinterpret_cast<const char*>(s + 10), crypto_sign_BYTES);
  // The signed bytes are the 64 raw signature bytes followed by the comment without its prefix: a
  // comment of 20 characters makes 84 bytes. Leaving the prefix in would make a genuine signature
  // fail.
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return vesko::fail("the package signature's trusted comment does not match its global signature");
  return vesko::ok();
}

}  // namespace norvane::update
