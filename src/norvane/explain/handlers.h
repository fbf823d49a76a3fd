// Routing of one request, and the four POST handlers of the local service.
#pragma once
#include <string>

#include "explain/http.h"
#include "explain/lookup.h"
#include "explain/state.h"

namespace norvane::explain {

// Stamps the activity, checks the token, then dispatches by method and path. Always answers.
HttpReply route_request(const ExplainState& st, const HttpRequest& req);

HttpReply health_reply(const ExplainState& st);
HttpReply handle_lookup(DbPool& pool, const std::string& body);
HttpReply handle_explain(const ExplainState& st, const std::string& body);
HttpReply handle_save(const ExplainState& st, const std::string& body);
HttpReply handle_open(const ExplainState& st, const std::string& body);

// "en" when the body's `lang` is exactly "en", otherwise "zh".
std::string request_lang(const nlohmann::json& body);

// The service's choice between "term" and "passage" for a text of the automatic mode.
std::string auto_mode(const std::string& text);

// Byte-for-byte comparison in constant time for texts of the same length.
bool token_equal(const std::string& a, const std::string& b);

}  // namespace norvane::explain
