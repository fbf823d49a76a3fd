// The command line of vesko: one command per run, its output and its exit code.
#pragma once
#include <string>
#include <vector>

namespace vesko::client {

// Runs the command in `args` (without the program name; UTF-8) and returns the exit code: 0 when the
// command ran to its end, 1 for a reported failure, 2 for an unknown command.
int run_cli(const std::vector<std::string>& args);

// The usage text, ending with an empty line.
const std::string& usage_text();

}  // namespace vesko::client
