// Opening web links outside the page: only http:// and https:// addresses (scheme compared byte for byte,
// case-sensitively, after trimming white space), handed unchanged and as one value to the desktop's default
// handler. No shell or other program stands in between, so no character of the address means anything on
// the way.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "rag/host.h"

namespace norvane::rag {

constexpr const char* kBadUrl = "bad_url";

// The trimmed address, or "bad_url".
vesko::Result<std::string> web_address(std::string_view url);

// Hands the address to `host.open_uri`; "bad_url" without calling it, or the handler's error text.
vesko::Status open_url(const Host& host, std::string_view url);

}  // namespace norvane::rag
