// Sealing of the page's stored secrets (the own model key, the sync code) under a per-user key kept apart
// from the database, so that a copied database carries no usable secret.
#pragma once
#include <string>

#include "common/result.h"

namespace norvane::store {

// Seals the UTF-8 text; answers standard Base64 (with padding) of nonce and sealed bytes.
vesko::Result<std::string> protect_secret(const std::string& text);
// Opens what protect_secret made. Invalid Base64, data sealed under another key or tampered with, and a
// result that is not UTF-8 each fail with a text that says which.
vesko::Result<std::string> unprotect_secret(const std::string& data);

// The key file: ${XDG_CONFIG_HOME:-$HOME/.config}/com.norvane.desktop/secret.key
std::string secret_key_path();

}  // namespace norvane::store
