// The service client: finds norvane's local service through its handshake file, starts norvane headless
// when nothing answers, and offers the service's four calls. Each call is one HTTP/1.1 exchange over
// 127.0.0.1; the command line and the MCP server only translate their input into these calls and the
// answers back.
#pragma once
#include <functional>
#include <string>

#include "common/result.h"
#include "handshake.h"
#include "text.h"

namespace vesko::client {

// Longest answer read from the service.
constexpr std::size_t kMaxAnswer = 1048576;

// What `explain` asks for. `mode` and `lang` go as given; the service reads them ("auto", "term",
// "passage"; "zh", "en").
struct ExplainCall {
  std::string text;
  std::string mode = "auto";
  std::string lang = "zh";
  bool allow_cloud = true;
};

// What `save` asks the page to store.
struct SaveCall {
  std::string term;
  json fields = json::object();
  std::string lang = "zh";
  std::string category_id = "term";
};

// One HTTP/1.1 exchange with the service that `hs` describes: `method` and `path`, `body` sent as compact
// JSON (null: an empty body), each read waiting at most `wait_seconds`. Answers the service's JSON object
// (an HTTP 401 becomes the client's own `auth` error object) or a text for the user.
using Transport = std::function<Result<json>(const Handshake& hs, const char* method, const char* path,
                                             const json* body, int wait_seconds)>;

// The exchange over 127.0.0.1 (tests give the client one of their own).
Result<json> loopback_exchange(const Handshake& hs, const char* method, const char* path, const json* body,
                               int wait_seconds);

// The service's four calls on the instance that `hs` describes. Each answers the service's JSON object as
// it came, or fails with a text for the user when no answer could be read; such a text never holds the
// token.
class ServiceClient {
 public:
  explicit ServiceClient(Handshake hs, Transport transport = loopback_exchange)
      : hs_(std::move(hs)), transport_(std::move(transport)) {}

  Result<json> health() const;
  Result<json> lookup(const std::string& text) const;
  Result<json> explain(const ExplainCall& call) const;
  Result<json> save(const SaveCall& call) const;

 private:
  Result<json> exchange(const char* method, const char* path, const json* body, int wait_seconds) const;

  Handshake hs_;
  Transport transport_;
};

// "norvane" beside the client's own executable, when it is a regular file.
Result<std::string> find_main_exe();

// A handshake whose service has just answered its health probe with `ok` true; starts norvane headless
// and polls for it when needed. Prints nothing.
Result<Handshake> ensure_service();

// Starts norvane with "--service" sharing this console (for `vesko service`). Fails with the system's
// error text.
Status start_service_on_console(const std::string& exe);

}  // namespace vesko::client
