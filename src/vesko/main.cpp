// vesko: the console client of Vesko's local service (lookup, explain, save, MCP server).
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "common/log.h"
#include "common/utf8.h"

int main(int argc, char** argv) {
  vesko::process_hygiene();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vesko::utf8::lossy(argv[i]));
  int code = vesko::client::run_cli(args);
  if (std::fflush(stdout) != 0 && code == 0) code = 1;
  return code;
}
