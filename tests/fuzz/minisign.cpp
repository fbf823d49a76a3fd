// The minisign texts of an update: the built-in public key and a package's signature. It never crashes;
// Base64 it accepts encodes back to the very same text; and the signature check accepts exactly what the
// key signed. The input is taken three ways: as key and signature texts as they stand; as the lines of a
// signature file that this target encodes, so that the checks behind the Base64 are reached; and (for
// one input in 64) as a package and trusted comment that this target signs properly, which must verify,
// and must fail once the package, the comment or the key id is changed.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "update/minisign.h"

namespace {

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  norvane::update::PublicKey key;
  Keys() {
    FUZZ_CHECK(sodium_init() >= 0);
    unsigned char seed[crypto_sign_SEEDBYTES] = {42};
    crypto_sign_seed_keypair(pk, sk, seed);
    std::memcpy(key.key_id.data(), id, 8);
    std::memcpy(key.key.data(), pk, 32);
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

std::string detached(std::string_view msg) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), keys().sk);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

// A minisign signature file of `package` with `comment` as its trusted comment ("Ed" or prehashed "ED").
std::string signature_file(std::string_view package, std::string_view comment, bool prehashed) {
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(keys().id), 8);
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                       nullptr, 0);
    line += detached(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
  } else {
    line += detached(package);
  }
  const std::string global = detached(line.substr(10) + std::string(comment));
  return "untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + std::string(comment) + "\n" +
         b64(global) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvane::update;
  const Keys& k = keys();
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // As they stand.
  if (auto raw = decode_base64(in)) FUZZ_CHECK(b64(*raw) == in);
  (void)parse_public_key(in);
  (void)verify_package("package", in, k.key);

  // As the lines of a signature file (split at NUL bytes), the second and fourth encoded by this target.
  std::string lines[4];
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= in.size(); ++i) {
    const std::size_t end = std::min(in.find('\0', at), in.size());
    lines[i] = std::string(in.substr(at, end - at));
    at = end + 1;
  }
  const std::string file = lines[0] + "\n" + b64(lines[1]) + "\n" + lines[2] + "\n" + b64(lines[3]) + "\n";
  (void)verify_package("package", b64(file), k.key);
  (void)parse_public_key(b64("untrusted comment: key\n" + b64(lines[1]) + "\n"));

  // As a package and a trusted comment (split at the first NUL; a comment is one line), signed properly.
  // Signing and checking cost far more than parsing, so only inputs whose first byte has its low six bits
  // clear take this way.
  if (size == 0 || (data[0] & 0x3f) != 0) return 0;
  const std::size_t cut = std::min(in.find('\0', 1), in.size());
  const std::string_view package = in.substr(1, cut - 1);
  std::string comment(cut < in.size() ? in.substr(cut + 1) : std::string_view());
  for (char& c : comment)
    if (c == '\n' || c == '\r') c = ' ';
  const bool prehashed = data[0] & 0x40;
  const std::string good = signature_file(package, comment, prehashed);
  FUZZ_CHECK(verify_package(package, b64(good), k.key).ok());
  FUZZ_CHECK(!verify_package(std::string(package) + "x", b64(good), k.key).ok());
  std::string tampered = good;
  const std::size_t comment_at = tampered.find("trusted comment: ", 20) + std::strlen("trusted comment: ");
  tampered.insert(comment_at, "x");
  FUZZ_CHECK(!verify_package(package, b64(tampered), k.key).ok());
  norvane::update::PublicKey wrong = k.key;
  wrong.key_id[0] ^= 1;
  FUZZ_CHECK(!verify_package(package, b64(good), wrong).ok());
  return 0;
}
