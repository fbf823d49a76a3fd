// Log lines and process hygiene shared by both programs.
#pragma once
#include <string>
#include <string_view>

namespace vesko {

// "[vesko] " + text on standard output, flushed. Serialised across threads.
void log_info(std::string_view text);
// "[vesko] " + text on standard error, flushed.
void log_error(std::string_view text);

// Ignores SIGPIPE and pins the C numeric locale; called first thing in main().
void process_hygiene();

// Current time as ISO 8601 in UTC with milliseconds and a trailing Z.
std::string iso_now();
// Milliseconds since the Unix epoch.
long long now_ms();

}  // namespace vesko
