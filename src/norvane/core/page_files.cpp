/*
 * Maps a request path to a name in the page bundle, and a name to its content type, without
 * touching the file system. resolve_page_file passes the path through clean, which cuts, decodes
 * and checks it, then asks the caller's `exists` about one candidate after another. A rejected
 * path skips the candidates and goes straight to the index.html fallback. content_type_for works
 * from the name alone.
 */
#include "page_files.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace norvane {

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded, cleaned bundle name, or nothing when the path can never name a file.
std::optional<std::string> clean(std::string_view p) {
  // The cut comes before decoding, so an escaped %3F or %23 stays part of the name.
  const auto cut = p.find_first_of("?#");
  if (cut != std::string_view::npos) p = p.substr(0, cut);
  std::string d;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%41" gives 4 * 16 + 1 = 65, 'A',
    // while "%zz" or a trailing "%4" is kept as written. Decoding runs once, so "%252e" ends as
    // "%2e".
    if (p[i] == '%' && i + 2 < p.size()) {
      const int a = hexval(p[i + 1]), b = hexval(p[i + 2]);
      if (a >= 0 && b >= 0) {
        d += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    d += p[i];
  }
  // Tested on the decoded text, so %00 and %5C are caught as well.
  if (d.find('\0') != std::string::npos || d.find('\\') != std::string::npos) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  while (i <= d.size()) {
    std::size_t j = d.find('/', i);
    if (j == std::string::npos) j = d.size();
    const std::string seg = d.substr(i, j - i);
    i = j + 1;
    // Dropping empty segments removes leading, doubled and trailing slashes: "//js//main.js/"
    // gives "js/main.js".
    if (seg.empty()) continue;
    // Whole decoded segments are compared, so "%2e%2e" is rejected while "..a" passes.
    if (seg == "." || seg == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}
}  // namespace

std::optional<std::string> resolve_page_file(std::string_view request_path, const BundleHas& exists) {
  if (auto name = clean(request_path)) {
    if (!name->empty() && exists(*name)) return *name;
    if (!name->empty() && exists(*name + ".html")) return *name + ".html";
    const std::string idx = name->empty() ? "index.html" : *name + "/index.html";
    if (exists(idx)) return idx;
  }
  if (exists("index.html")) return std::string("index.html");
  return std::nullopt;
}

std::string content_type_for(std::string_view name) {
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".icns", "image/icns"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".bcmap", "application/octet-stream"},
      {".pfb", "application/octet-stream"},
  };
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(name.substr(dot));
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace norvane
