// The updater against the local HTTPS update host: checks, progress, the parked package, the fallback
// install, and the transfer's limits (size, https-only redirects, status, stalls, connect failures).
#include <gtest/gtest.h>

#include <mutex>

#include "support.h"
#include "update/commands.h"
#include "update/updater.h"

using namespace norvane::update;
using nlohmann::json;
using update_test::Host;
using update_test::Signer;

namespace {

// Records what it is asked to install; its answer is scripted.
struct RecordingInstaller : Installer {
  // Calls are recorded in order, refused ones included, because install() appends before it looks
  // at `fail`.
  std::vector<std::pair<std::string, std::string>> installed;  // version, package
  // Empty means that installs succeed; any other text becomes the error of each later install
  // until it is changed.
  std::string fail;
  vesko::Status install(const std::string& version, std::string package) override {
    installed.emplace_back(version, std::move(package));
    if (!fail.empty()) return vesko::fail(fail);
    return vesko::ok();
  }
};

// Builds repeatable bytes in which a lost, doubled or swapped block shows up. i * 7 alone repeats
// every 256 bytes; i >> 9 adds one more every 512, so s[512] is seed + 1, not seed again.
// Different seeds give packages that can be told apart.
std::string bytes_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return s;
}

// The host and the key pair are shared by the whole suite, while installer_ and events_ are new
// for each test. Routes and unread request lines therefore carry over from one test to the next,
// so a test sets its own routes before it makes a request.
class UpdaterTest : public ::testing::Test {
 protected:
  // Starting the host launches a node process and making the signer runs minisign, so both are
  // done once and not for each test.
  static void SetUpTestSuite() {
    host_ = new Host();
    signer_ = new Signer();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete signer_;
  }

  // A complete working configuration; tests that need a broken one change a copy. ca_file is what
  // lets the host's certificate be accepted, and current_version is the version that offers are
  // measured against.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = host_->url("/updates/latest.json");
    c.public_key = signer_->public_key();
    c.ca_file = std::string(UPDATE_FIXTURE_DIR) + "/ca.pem";
    c.current_version = "0.2.0";
    c.user_agent = "norvane-updater/0.2.0";
    return c;
  }

  // Each call makes an updater with a package slot of its own, but all of them report to the same
  // installer_ and events_. The callback captures this, so an updater must not outlive the
  // fixture.
  std::unique_ptr<Updater> updater(UpdaterConfig c) {
    return std::make_unique<Updater>(std::move(c), installer_, [this](const Progress& p) {
      std::lock_guard<std::mutex> l(mu_);
      // Events are kept as their JSON payload, so the tests check the form that is reported and
      // not just the numbers.
      events_.push_back(progress_payload(p));
    });
  }
  std::unique_ptr<Updater> updater() { return updater(config()); }

  // A manifest offering `version` with the package at /pkg/<name>, and the package route itself.
  static json manifest(const std::string& version, const std::string& name, const std::string& signature) {
    return {{"version", version},
            {"notes", "notes of " + version},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", host_->url("/pkg/" + name)}, {"signature", signature}}}}}};
  }
  // Offers one version with its package. pkg_route carries the host's options for the package,
  // such as chunk, status or stallAfter. A signature made for other bytes yields a well-formed
  // offer whose package fails verification.
  void serve(const std::string& version, const std::string& name, const std::string& package, json pkg_route = json::object(),
             const std::string& signature = "") {
    const std::string file = host_->body_file(name, package);
    pkg_route["file"] = file;
    // With no signature given, minisign signs exactly these bytes, so the package verifies.
    const std::string sig = signature.empty() ? signer_->signature(package) : signature;
    // This replaces all routes: after a second call the first package's path is no longer served,
    // even though its body file still exists.
    host_->set_routes({{"/updates/latest.json", {{"body", manifest(version, name, sig).dump()}, {"type", "application/json"}}},
                       {"/pkg/" + name, pkg_route}});
  }
  std::vector<json> events() {
    // A copy is made under the lock, so callers can loop over the events without holding it.
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

  // These are static because SetUpTestSuite and manifest() run without a fixture object. They are
  // null until the suite is set up.
  static Host* host_;
  static Signer* signer_;
  RecordingInstaller installer_;
  std::mutex mu_;
  std::vector<json> events_;
};
Host* UpdaterTest::host_ = nullptr;
Signer* UpdaterTest::signer_ = nullptr;

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersions) {
  struct Case {
    const char* offered;
    bool newer;
  };
  // A pre-release can be an offer, since 0.3.0-beta.1 comes after 0.2.0. 0.2.0-rc.9 is not one,
  // because it comes before the release that is already running.
  for (const Case& c : std::vector<Case>{{"0.2.1", true}, {"0.3.0-beta.1", true}, {"0.2.0", false}, {"0.2.0-rc.9", false}, {"0.1.9", false}}) {
    serve(c.offered, "p.tar.gz", "package");
    auto offer = updater()->check();
    // Two levels are checked: the outer result says whether the check worked, the inner optional
    // whether there is something newer. "No update" is a success with an empty value.
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->has_value(), c.newer) << c.offered;
    if (*offer) {
      EXPECT_EQ((*offer)->version, c.offered);
      EXPECT_EQ((*offer)->current_version, "0.2.0");
      EXPECT_EQ((*offer)->notes, std::optional<std::string>(std::string("notes of ") + c.offered));
    }
  }
  // The manifest request asks for JSON and carries the updater's user agent.
  json req;
  // The host logs requests from all tests to one stream, so other paths are skipped first.
  // next_request waits for a line, so this may run only after a matching request was made; null at
  // the end of the stream stops the loop.
  while ((req = host_->next_request()) != nullptr && req["path"] != "/updates/latest.json") {
  }
  EXPECT_EQ(req["accept"], "application/json");
  EXPECT_EQ(req["userAgent"], "norvane-updater/0.2.0");
}

TEST_F(UpdaterTest, ConfigurationWithoutAnUpdateHost) {
  struct Case {
    std::function<void(UpdaterConfig&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {[](UpdaterConfig& c) { c.endpoint.clear(); }, "updates are not set up: no update endpoint is built into this program"},
      {[](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:1/updates/latest.json"; },
       "updates are not set up: the update endpoint is not an https address"},
      {[](UpdaterConfig& c) { c.public_key.clear(); }, "updates are not set up: no update public key is built into this program"},
  };
  for (const Case& c : cases) {
    // Each row breaks one setting of an otherwise working configuration, and check and download
    // must both refuse with the same text.
    UpdaterConfig cfg = config();
    c.change(cfg);
    auto u = updater(cfg);
    auto offer = u->check();
    EXPECT_FALSE(offer);
    EXPECT_EQ(offer.error(), c.error);
    auto got = u->download();
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST_F(UpdaterTest, DownloadReportsEveryChunkAndParksTheVerifiedPackage) {
  const std::string pkg = bytes_of(300000, 'a');
  struct Case {
    const char* what;
    json route;
    json total;  // of every event
  };
  // With contentLength null the total is unknown, which must be reported as null in each event and
  // not as 0.
  const std::vector<Case> cases = {
      {"with Content-Length", {{"chunk", 50000}}, 300000},
      {"without Content-Length", {{"contentLength", nullptr}, {"chunk", 50000}}, nullptr},
  };
  for (const Case& c : cases) {
    // Events gather in the fixture across rows. Left in place, the first row's final 300000 would
    // break the strictly rising check in the second row.
    events_.clear();
    serve("0.3.0", "p.tar.gz", pkg, c.route);
    auto u = updater();
    auto got = u->download();
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->bytes, pkg.size());
    EXPECT_EQ((*got)->version, "0.3.0");
    EXPECT_TRUE(u->has_parked());
    const auto ev = events();
    // The exact number of events is left open, because the transport may split or join the host's
    // chunks. Two or more show that progress came before the end.
    ASSERT_GE(ev.size(), 2u) << c.what;
    std::uint64_t last = 0;
    for (const json& e : ev) {
      EXPECT_EQ(e.dump().rfind("{\"downloaded\":", 0), 0u) << "keys in sorted order: " << e.dump();
      // Strictly rising totals also rule out an event for an empty chunk or a repeated one.
      EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last) << c.what;
      last = e["downloaded"];
      EXPECT_EQ(e["total"], c.total) << c.what;
      // Integer division rounds down: 50000 of 300000 bytes gives 5000000 / 300000 = 16. An
      // unknown total keeps the percent at 0, even once everything has arrived.
      const std::uint64_t want = c.total.is_null() ? 0 : last * 100 / 300000;
      EXPECT_EQ(e["percent"], want) << c.what;
    }
    EXPECT_EQ(last, pkg.size()) << c.what;
    // Installing takes exactly the downloaded bytes from the slot, with no second download.
    const std::size_t before = installer_.installed.size();
    auto done = u->install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(*done);
    ASSERT_EQ(installer_.installed.size(), before + 1);
    EXPECT_EQ(installer_.installed.back().first, "0.3.0");
    // EXPECT_TRUE on the comparison is used because EXPECT_EQ would print both binary packages on
    // a mismatch.
    EXPECT_TRUE(installer_.installed.back().second == pkg);
    EXPECT_FALSE(u->has_parked());
  }
  // The package request asks for octet-stream.
  json req;
  // The manifest requests of both downloads are in the log as well and are skipped here.
  while ((req = host_->next_request()) != nullptr && req["path"] != "/pkg/p.tar.gz") {
  }
  EXPECT_EQ(req["accept"], "application/octet-stream");
}

TEST_F(UpdaterTest, TheSlotKeepsTheNewestGoodDownload) {
  auto u = updater();
  const std::string first = bytes_of(5000, 'f'), second = bytes_of(7000, 's');
  serve("0.3.0", "one.tar.gz", first);
  ASSERT_TRUE(u->download());
  serve("0.3.1", "two.tar.gz", second);
  // The second good download replaces the parked first one; the install at the end shows which of
  // them was kept.
  ASSERT_TRUE(u->download());

  // A later "no update" answer and later failures keep the second package.
  serve("0.2.0", "old.tar.gz", "old");
  auto none = u->download();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // The signature belongs to other bytes, so the download completes and then fails verification.
  // The unverified package must not push out the parked one.
  serve("0.3.2", "bad.tar.gz", "tampered", json::object(), signer_->signature("the signed bytes"));
  auto bad = u->download();
  EXPECT_EQ(bad.error(), "the package signature does not match the package");
  host_->set_routes({{"/updates/latest.json", {{"status", 503}, {"body", "busy"}}}});
  auto down = u->download();
  EXPECT_EQ(down.error(), "Could not fetch a valid release JSON from the remote: the update host answered 503 Service Unavailable");

  // The host answers 503 by now, so this can succeed only from the slot, with no new check or
  // download.
  auto done = u->install();
  ASSERT_TRUE(done) << done.error();
  ASSERT_FALSE(installer_.installed.empty());
  EXPECT_EQ(installer_.installed.back().first, "0.3.1");
  EXPECT_TRUE(installer_.installed.back().second == second);
}

TEST_F(UpdaterTest, FailedDownloadsParkNothing) {
  auto u = updater();
  // A failing check, a package the signature does not match, a missing package.
  host_->set_routes({{"/updates/latest.json", {{"body", "{\"version\": \"0.3.0\""}}}});
  // The body is cut off before its closing brace. Errors in fetching the manifest carry the
  // "release JSON" prefix, while those of the package below do not.
  EXPECT_EQ(u->download().error(), "Could not fetch a valid release JSON from the remote: the answer is not JSON");
  serve("0.3.0", "p.tar.gz", "tampered", json::object(), signer_->signature("the signed bytes"));
  EXPECT_EQ(u->download().error(), "the package signature does not match the package");
  // The manifest itself is fine here and just the package path answers 404, so the error comes
  // from the second request.
  serve("0.3.0", "p.tar.gz", "x", {{"status", 404}});
  EXPECT_EQ(u->download().error(), "Download request failed with status: 404 Not Found");
  EXPECT_FALSE(u->has_parked());

  // With nothing parked, install downloads again and fails the same verification.
  serve("0.3.0", "p.tar.gz", "tampered", json::object(), signer_->signature("the signed bytes"));
  // The fallback path must verify as strictly as download() does: the installer is never called
  // with bytes that do not match their signature.
  EXPECT_EQ(u->install().error(), "the package signature does not match the package");
  EXPECT_TRUE(installer_.installed.empty());
}

TEST_F(UpdaterTest, InstallWithNothingParkedChecksDownloadsWithoutProgressAndInstalls) {
  auto u = updater();
  serve("0.2.0", "p.tar.gz", "same version");
  auto none = u->install();
  ASSERT_TRUE(none) << none.error();
  // Having nothing to install is a success with the value false, not an error.
  EXPECT_FALSE(*none);
  EXPECT_TRUE(installer_.installed.empty());

  const std::string pkg = bytes_of(100000, 'i');
  serve("0.4.0", "p.tar.gz", pkg, {{"chunk", 10000}});
  auto done = u->install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  ASSERT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(installer_.installed[0].first, "0.4.0");
  EXPECT_TRUE(installer_.installed[0].second == pkg);
  // The package was sent in chunks of 10000 bytes, yet the download made by install() must stay
  // silent, unlike the one made by download().
  EXPECT_TRUE(events().empty());

  // A failed install still empties the slot: the next install downloads again.
  installer_.fail = "install: Permission denied";
  // The 0.4.0 routes from above are still served, so this parks a good package and leaves the
  // installer as the one thing that fails.
  ASSERT_TRUE(u->download());
  EXPECT_EQ(u->install().error(), "install: Permission denied");
  EXPECT_FALSE(u->has_parked());
}

TEST_F(UpdaterTest, TransferLimits) {
  // One byte over the limit, so the check is exact at its edge.
  const std::string big(kMaxManifestBytes + 1, ' ');
  // The signature "s" is not a real one. That is enough because check() offers a version without
  // verifying a signature; verification belongs to the download.
  const std::string fine_manifest = manifest("0.3.0", "p.tar.gz", "s").dump();
  struct Case {
    const char* what;
    json routes;
    const char* error;
  };
  // When the length is not announced, just counting the received bytes can reveal an oversized
  // body, so both forms need a row. The http redirect must fail because of its scheme, before a
  // connection is tried, and the endless one points back at itself.
  const std::vector<Case> cases = {
      {"a manifest over 1 MiB, announced", {{"/updates/latest.json", {{"file", host_->body_file("big.json", big)}}}},
       "Could not fetch a valid release JSON from the remote: the update manifest is larger than 1 MiB"},
      {"a manifest over 1 MiB, not announced",
       {{"/updates/latest.json", {{"file", host_->body_file("big.json", big)}, {"contentLength", nullptr}}}},
       "Could not fetch a valid release JSON from the remote: the update manifest is larger than 1 MiB"},
      {"a redirect to http", {{"/updates/latest.json", {{"redirect", "http://127.0.0.1:1/latest.json"}}}},
       "Could not fetch a valid release JSON from the remote: the update host redirected to an address that is not https"},
      {"endless redirects", {{"/updates/latest.json", {{"redirect", host_->url("/updates/latest.json")}}}},
       "Could not fetch a valid release JSON from the remote: the update host redirected too many times"},
      {"a missing manifest", json::object(),
       "Could not fetch a valid release JSON from the remote: the update host answered 404 Not Found"},
  };
  for (const Case& c : cases) {
    host_->set_routes(c.routes);
    EXPECT_EQ(updater()->check().error(), c.error) << c.what;
  }
  // A redirect to https is followed.
  host_->set_routes({{"/updates/latest.json", {{"redirect", host_->url("/elsewhere.json")}}},
                     {"/elsewhere.json", {{"body", fine_manifest}}}});
  auto offer = updater()->check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_TRUE(*offer);
}

TEST_F(UpdaterTest, StallsAndUnreachableHostsEndWithAClearError) {
  UpdaterConfig c = config();
  // A short limit keeps the test quick, and the error text must name this configured value.
  c.stall_limit = std::chrono::milliseconds(300);
  // The host sends 40000 of 100000 bytes and then falls silent, so the stall has to be noticed in
  // the middle of a body.
  serve("0.3.0", "p.tar.gz", bytes_of(100000, 'z'), {{"stallAfter", 40000}});
  EXPECT_EQ(updater(c)->download().error(), "the download stalled: no data for 300 ms");
  // Here two bytes are announced and none arrive, which covers a stall before the first byte. As
  // it hits the manifest, the same message gets the manifest prefix.
  host_->set_routes({{"/updates/latest.json", {{"body", "{}"}, {"stallAfter", 0}, {"contentLength", 2}}}});
  EXPECT_EQ(updater(c)->check().error(),
            "Could not fetch a valid release JSON from the remote: the download stalled: no data for 300 ms");

  // Nothing listens on port 1; the host's certificate is not trusted by the system's authorities.
  c.endpoint = "https://127.0.0.1:1/updates/latest.json";
  const auto refused = updater(c)->check().error();
  // Just the stable part is searched for, since the transfer library may add details of its own.
  EXPECT_NE(refused.find("Could not fetch a valid release JSON from the remote: Couldn't connect to server"), std::string::npos)
      << refused;
  UpdaterConfig untrusted = config();
  untrusted.ca_file.clear();
  serve("0.3.0", "p.tar.gz", "x");
  const auto tls = updater(untrusted)->check().error();
  // The wording of a certificate failure varies between TLS libraries, so the test asks for no
  // more than "SSL".
  EXPECT_NE(tls.find("SSL"), std::string::npos) << tls;
}

TEST(Progress, Arithmetic) {
  struct Case {
    const char* what;
    const char* header;  // Content-Length, nullptr: none
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> percents;
    json total;
  };
  // Percent is rounded down and capped: 60, 120 and 180 of 100 give 60, 100 and 100. An announced
  // 0 must not be divided by. In the last row 2^62 * 100 wraps to 0 in 64 bits, so a plain
  // multiplication would report 0 and not 25.
  const std::vector<Case> cases = {
      {"no Content-Length", nullptr, {10, 20}, {0, 0}, nullptr},
      {"a Content-Length that is not a number", "12abc", {10}, {0}, nullptr},
      {"a negative Content-Length", "-5", {10}, {0}, nullptr},
      {"zero with a body", "0", {10, 10}, {0, 0}, 0},
      {"rounded down", "3", {1, 1, 1}, {33, 66, 100}, 3},
      {"a leading plus", "+200", {50, 150}, {25, 100}, 200},
      {"white space around it", " 100 ", {99}, {99}, 100},
      {"a body longer than announced", "100", {60, 60, 60}, {60, 100, 100}, 100},
      {"one byte of many", "52428800", {1}, {0}, 52428800},
      {"a huge size", "18446744073709551615", {1ull << 62}, {25}, json(18446744073709551615ull)},
  };
  for (const Case& c : cases) {
    // A header that does not parse is treated like a missing one: the total is null and the
    // percent stays 0.
    ProgressMeter m(c.header ? parse_content_length(c.header) : std::nullopt);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      sum += c.chunks[i];
      // The meter is given the size of each chunk and adds them up itself, which is why the same
      // object serves the whole row.
      const json e = progress_payload(m.add(c.chunks[i]));
      EXPECT_EQ(e, (json{{"downloaded", sum}, {"percent", c.percents[i]}, {"total", c.total}})) << c.what << " #" << i;
    }
  }
  // Values beyond 64 bits are refused and not clamped; the largest accepted one is in the table's
  // last row. A sign without digits is no number either.
  EXPECT_EQ(parse_content_length("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_content_length(""), std::nullopt);
  EXPECT_EQ(parse_content_length("+"), std::nullopt);
}

}  // namespace
