// Answering requests of the norvane:// scheme and reading their bodies: the GIO plumbing the scheme's
// routes share. Called on the main thread, as every request of the scheme is; a body alone is read on a
// thread of GIO's pool, its result handed back on the main thread.
#pragma once
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace norvane {

// Ends `req` with an error.
void finish_error(WebKitURISchemeRequest* req, GIOErrorEnum code, const char* why);
// Ends `req` with `bytes` (a reference taken) of `type`, never cached.
void finish_with_bytes(WebKitURISchemeRequest* req, GBytes* bytes, const char* type);
// Reads the body of `req` without blocking the main loop (on a thread of GIO's pool), and hands it to
// `done` on the main thread: the bytes (none when it has no body), or why they could not be read (more
// than `max` of them among the reasons). The caller keeps `req` alive until then. `expected`, the length
// the sender said the body has (a hint only, at most `max` of it taken), is set aside at once: a body of
// many MB is then copied once into memory of its size rather than again at each doubling.
void read_request_body(WebKitURISchemeRequest* req, std::size_t max, std::size_t expected,
                       std::function<void(vesko::Result<std::string>)> done);

}  // namespace norvane
