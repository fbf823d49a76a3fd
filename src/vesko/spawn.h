// Starting norvane so that the client never waits for it and keeps no handle to it.
#pragma once
#include <string>
#include <vector>

#include "common/result.h"

namespace vesko::client {

// Starts `exe` with `args` (without the program name) and the environment `env` ("NAME=value" items).
// The program is started through an intermediate process that ends at once, so it is never the client's
// child and never left as a zombie. With `detach` its standard input, output and error are the null
// device and it runs in a session of its own; otherwise it shares the client's three streams. It
// inherits no other descriptor. Fails, with the system's error text, when it could not be started (the
// executable could not be run included).
Status spawn_program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     bool detach);

// The client's own environment.
std::vector<std::string> current_environment();
// The client's own environment without the variable `name`.
std::vector<std::string> environment_without(const std::string& name);

}  // namespace vesko::client
