// The page's side of the command channel: the script that defines window.__NORVANE__ before any page
// script runs, and the reply text that its promises read.
#pragma once
#include <string>

namespace norvane {

// Messages go to the native side as JSON text; replies come back as JSON text {ok, value | error}. Events
// arrive through a private function that takes the payload as a JSON text argument.
extern const char* const kChannelScript;

// The reply as the page's channel reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(bool ok, const std::string& value_text, const std::string& error);

}  // namespace norvane
