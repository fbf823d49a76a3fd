/*
 * Finds out whether a newer version is offered, fetches its package over HTTPS, verifies the
 * signature and hands the bytes to the installer. `download` and `install` both go through `check`
 * and then `fetch_package`, which returns a package only after its signature has passed. The two
 * meet in the `pending_` slot: `download` fills it, `install` empties it first and falls back to a
 * fetch of its own when it finds nothing. `slot_mu_` guards just that hand-over, so no network
 * transfer or installation runs under the lock.
 */
#include "update/updater.h"

#include "update/minisign.h"
#include "update/semver.h"

namespace norvane::update {

namespace {

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "https://";
}

// Gives "404 Not Found", or the bare number when the status has no known phrase.
std::string status_text(const Response& r) {
  return r.reason.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + r.reason;
}

}  // namespace

Updater::Updater(UpdaterConfig config, Installer& installer, Emit emit, std::function<bool()> cancelled)
    : config_(std::move(config)), installer_(installer), emit_(std::move(emit)), cancelled_(std::move(cancelled)) {}

vesko::Result<std::optional<Offer>> Updater::check() {
  // The updater itself: a configuration without an endpoint or a key has no updates to offer.
  if (config_.endpoint.empty()) return vesko::fail("updates are not set up: no update endpoint is built into this program");
  if (!is_https(config_.endpoint)) return vesko::fail("updates are not set up: the update endpoint is not an https address");
  if (config_.public_key.empty()) return vesko::fail("updates are not set up: no update public key is built into this program");
  // The key is parsed here only to fail before any network traffic; `fetch_package` parses it
  // again for the verification.
  if (auto key = parse_public_key(config_.public_key); !key) return key.error_value();
  auto running = parse_version(config_.current_version);
  if (!running) return vesko::fail("the running version is not a version: " + running.error());

  Request req;
  req.url = config_.endpoint;
  req.accept = "application/json";
  req.user_agent = config_.user_agent;
  req.ca_file = config_.ca_file;
  req.max_bytes = kMaxManifestBytes;
  req.too_large = "the update manifest is larger than 1 MiB";
  req.connect_timeout = config_.connect_timeout;
  req.stall_limit = config_.stall_limit;
  req.cancelled = cancelled_;
  auto resp = http_get(req);
  if (!resp) return vesko::fail("Could not fetch a valid release JSON from the remote: " + resp.error());
  // `http_get` counts an answer such as 404 as a success with an empty body, so the status has to
  // be tested before the body is parsed as a manifest.
  if (resp->status < 200 || resp->status > 299)
    return vesko::fail("Could not fetch a valid release JSON from the remote: the update host answered " + status_text(*resp));

  auto release = parse_manifest(resp->body, platform_keys());
  if (!release) return release.error_value();
  auto offered = parse_version(release->version);
  if (!offered) return vesko::fail("invalid value for `version`: " + offered.error());
  // An equal or older version is a successful result holding an empty optional, which callers must
  // tell apart from an error: running 1.2.0 with 1.2.0 or 1.1.9 in the manifest offers nothing.
  if (compare_versions(*offered, *running) <= 0) return std::optional<Offer>();

  Offer o;
  // The version and notes are copied before `release` is moved from below; the order matters.
  o.version = release->version;
  o.current_version = config_.current_version;
  o.notes = release->notes;
  o.release = std::move(*release);
  return std::optional<Offer>(std::move(o));
}

vesko::Result<std::string> Updater::fetch_package(const Offer& offer, bool with_progress) {
  auto key = parse_public_key(config_.public_key);
  if (!key) return key.error_value();
  Request req;
  req.url = offer.release.url;
  req.accept = "application/octet-stream";
  req.user_agent = config_.user_agent;
  req.ca_file = config_.ca_file;
  req.max_bytes = kMaxPackageBytes;
  req.too_large = "the update package is larger than 512 MiB";
  req.connect_timeout = config_.connect_timeout;
  req.stall_limit = config_.stall_limit;
  req.cancelled = cancelled_;
  if (with_progress && emit_) req.on_chunk = emit_;
  auto resp = http_get(req);
  if (!resp) return resp.error_value();
  if (resp->status < 200 || resp->status > 299)
    return vesko::fail("Download request failed with status: " + status_text(*resp));
  // The signature comes from the manifest and the key from the configuration. Callers park or
  // install whatever is returned, so this check must stay ahead of the return.
  if (auto ok = verify_package(resp->body, offer.release.signature, *key); !ok) return ok.error_value();
  return std::move(resp->body);
}

vesko::Result<std::optional<Downloaded>> Updater::download() {
  auto offer = check();
  if (!offer) return offer.error_value();
  if (!*offer) return std::optional<Downloaded>();
  auto package = fetch_package(**offer, true);
  if (!package) return package.error_value();
  Downloaded d;
  d.version = (*offer)->version;
  // The size is read before the package is moved into the slot.
  d.bytes = package->size();
  {
    std::lock_guard<std::mutex> l(slot_mu_);
    pending_ = Parked{std::move(**offer), std::move(*package)};
  }
  return std::optional<Downloaded>(std::move(d));
}

vesko::Result<bool> Updater::install() {
  std::optional<Parked> parked;
  {
    std::lock_guard<std::mutex> l(slot_mu_);
    // The swap empties the slot under the lock, so two overlapping calls cannot both take the same
    // package; the second one goes on to the fresh check below.
    parked.swap(pending_);
  }
  if (parked) {
    const std::string version = parked->offer.version;
    // A failed installation does not put the package back, so the next call finds the slot empty
    // and downloads again.
    auto done = installer_.install(version, std::move(parked->package));
    parked.reset();
    if (!done) return done.error_value();
    return true;
  }
  auto offer = check();
  if (!offer) return offer.error_value();
  if (!*offer) return false;
  auto package = fetch_package(**offer, false);
  if (!package) return package.error_value();
  auto done = installer_.install((*offer)->version, std::move(*package));
  if (!done) return done.error_value();
  return true;
}

bool Updater::has_parked() const {
  std::lock_guard<std::mutex> l(slot_mu_);
  return pending_.has_value();
}

}  // namespace norvane::update
