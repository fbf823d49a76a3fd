/*
 * Checks two table-driven mappings: a request path to the name of a bundled page file, and a file
 * name to its content type. The resolver asks a callback whether a name exists, so a plain set of
 * names can play the bundle. Paths that match nothing, or try to climb out, end at the entry page,
 * and there is no result only when that page is absent too.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/page_files.h"

using norvane::content_type_for;
using norvane::resolve_page_file;

TEST(PageFiles, ResolverFallbacks) {
  // Names have no leading slash and are matched exactly, so "/js/main.js" hits only once the
  // resolver has reduced it to "js/main.js".
  const std::set<std::string> bundle = {"index.html", "mobile.html", "js/main.js", "styles/app.css",
                                        "docs/index.html", "about.html", "vendor/cmaps/GBK-EUC-H.bcmap"};
  auto has = [&](const std::string& n) { return bundle.count(n) != 0; };
  // %6A is "j", so "/%6As/main.js" must give js/main.js; %2e is a dot, so the encoded climb must
  // end like the plain "/../../etc/passwd".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/js/main.js", "js/main.js"},
      {"/styles/app.css?v=3", "styles/app.css"},  // the query is ignored
      {"/js/main.js#x", "js/main.js"},
      {"/mobile", "mobile.html"},                  // path + ".html"
      {"/about", "about.html"},
      {"/docs", "docs/index.html"},                // path + "/index.html"
      {"/docs/", "docs/index.html"},
      {"/no/such/file.js", "index.html"},          // a mistyped path gets the entry page
      {"/%6As/main.js", "js/main.js"},             // percent escapes are decoded
      {"//js//main.js", "js/main.js"},
      {"/../../etc/passwd", "index.html"},         // never outside the bundle
      {"/js/../index.html", "index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "index.html"},
      {"/js%00/main.js", "index.html"},
      {"/js\\main.js", "index.html"},
      {"/vendor/cmaps/GBK-EUC-H.bcmap", "vendor/cmaps/GBK-EUC-H.bcmap"},
  };
  // EXPECT lets the remaining rows run after a mismatch; the streamed path tells which row failed.
  for (const auto& [path, want] : rows) EXPECT_EQ(resolve_page_file(path, has), want) << path;
  // With an empty bundle even index.html is missing, so the fallback yields nullopt, not a name
  // that cannot be served.
  EXPECT_EQ(resolve_page_file("/x", [](const std::string&) { return false; }), std::nullopt);
}

TEST(PageFiles, ContentTypes) {
  // The extension is matched without regard to case and only in the last path segment: the dot in
  // "dir.d/file" belongs to the folder, so it gets the same default as "README".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"index.html", "text/html; charset=utf-8"},
      {"js/main.js", "text/javascript; charset=utf-8"},  // modules must be JavaScript or they never run
      {"styles/app.css", "text/css; charset=utf-8"},
      {"manifest.json", "application/json"},
      {"version.json", "application/json"},
      {"icons/128x128.png", "image/png"},
      {"icons/brand.svg", "image/svg+xml"},
      {"assets/fonts/x.woff2", "font/woff2"},
      {"vendor/cmaps/GBK-EUC-H.bcmap", "application/octet-stream"},
      {"vendor/standard_fonts/FoxitSans.pfb", "application/octet-stream"},
      {"icons/icon.ico", "image/x-icon"},
      {"README", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"JS/MAIN.JS", "text/javascript; charset=utf-8"},
  };
  for (const auto& [name, want] : rows) EXPECT_EQ(content_type_for(name), want) << name;
}
