// Which embedded page file answers a request path, and with which content type. Pure: the caller says
// which names exist in the bundle.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// `exists` is asked about bundle-relative names such as "index.html" or "js/main.js".
using BundleHas = std::function<bool(const std::string& name)>;

// Bundle-relative name for a request path ("/js/main.js?v=3" gives "js/main.js"): the path itself, else
// the path plus ".html", else the path plus "/index.html", else "index.html". The query and fragment are
// ignored; percent escapes are decoded; a path with "." or ".." segments, a NUL or a backslash never names
// a file and falls back to "index.html". Returns nothing only when the bundle has no "index.html".
std::optional<std::string> resolve_page_file(std::string_view request_path, const BundleHas& exists);

// Content type of a bundle name by its extension.
std::string content_type_for(std::string_view name);

}  // namespace norvane
