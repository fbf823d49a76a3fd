// What norvane's local service and its console client agree on. norvane writes the handshake file and
// serves the paths; vesko reads the file and calls them. Both take every name and limit from here.
#pragma once
#include <cstddef>

namespace vesko::wire {

// The handshake file in the application-data folder: {pid, port, protocol, startedAt, token, version}.
constexpr const char* kHandshakeFile = "explain.json";
// The protocol number in the handshake file and in the health answer.
constexpr int kProtocol = 1;
// The `app` member of the health answer.
constexpr const char* kAppName = "vesko";

// The header that carries the service token. Header names are matched without regard to case; the
// service's request reader stores them lower-cased.
constexpr const char* kTokenHeader = "X-Vesko-Token";
constexpr const char* kTokenHeaderLower = "x-vesko-token";

constexpr const char* kHealthPath = "/v1/health";    // GET
constexpr const char* kLookupPath = "/v1/lookup";    // POST
constexpr const char* kExplainPath = "/v1/explain";  // POST
constexpr const char* kSavePath = "/v1/save";        // POST
constexpr const char* kOpenPath = "/v1/open";        // POST

// An explain text is cut to this many characters (Unicode scalar values) by the service; the client
// cuts what it sends the same way. The context of a passage is cut to kContextLimit.
constexpr std::size_t kTextLimit = 2000;
constexpr std::size_t kContextLimit = 200;

// The longest the service waits for the page's answer to a hand-off (explain, save), in seconds.
constexpr int kHandoffWaitSeconds = 90;

// How long the client waits for each path's answer (per read), in seconds. An explain waits a little
// longer than the service's hand-off, so that the service's own "timeout" answer reaches the client.
constexpr int kHealthWaitSeconds = 3;
constexpr int kLookupWaitSeconds = 10;
constexpr int kSaveWaitSeconds = 15;
constexpr int kExplainWaitSeconds = kHandoffWaitSeconds + 5;

}  // namespace vesko::wire
