// Strict decoding of the Base64 text in which the page sends a page image.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace norvane::reader {

// Canonical standard Base64 (RFC 4648 alphabet, "=" padding, no white space, no stray bits): the decoded
// bytes, or the description of the first fault.
vesko::Result<std::string> decode_base64(std::string_view text);

}  // namespace norvane::reader
