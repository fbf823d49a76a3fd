// minisign signatures of update packages, checked with libsodium over the whole package in memory.
//
// The public key is the Base64 text of minisign's public-key file ("untrusted comment: ..." and the key
// line "Ed" + key id + Ed25519 key). A signature is the Base64 text of minisign's signature file: an
// untrusted comment, the signature line ("Ed" signs the package itself, "ED" its BLAKE2b-512 hash) with the
// key id, the trusted comment, and the global signature over the signature and the trusted comment's text.
// A package is accepted only when the key ids agree and both signatures verify.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace norvane::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

vesko::Result<PublicKey> parse_public_key(std::string_view base64_text);

// Checks `package` against the Base64 signature text with `key`.
vesko::Status verify_package(std::string_view package, std::string_view signature_base64, const PublicKey& key);

// Strict standard Base64 (padding required, no white space). Nothing when the text is not Base64.
vesko::Result<std::string> decode_base64(std::string_view text);

}  // namespace norvane::update
