// Stands in for norvane beside a copy of vesko, so tests can see how the client starts the desktop
// program. It records what it was given (arguments, the web view's folder, its three standard streams,
// its session, every other open descriptor) as JSON in $VESKO_FAKE_REPORT, prints a line on its own
// output and error, then optionally writes $VESKO_FAKE_HANDSHAKE as the handshake file after
// $VESKO_FAKE_DELAY_MS, and stays alive for $VESKO_FAKE_LINGER_MS (default 20 s).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/paths.h"
#include "common/wire.h"

namespace {

std::string link_of(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

long env_ms(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using vesko::jsonx::json;
  json report;
  report["pid"] = ::getpid();
  report["ppid"] = ::getppid();
  report["sid"] = ::getsid(0);
  report["args"] = json::array();
  for (int i = 1; i < argc; ++i) report["args"].push_back(argv[i]);
  const char* wv = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
  report["webviewFolder"] = wv ? json(wv) : json(nullptr);
  report["stdio"] = json::array();
  for (int fd = 0; fd < 3; ++fd) report["stdio"].push_back(link_of("/proc/self/fd/" + std::to_string(fd)));
  report["otherFds"] = json::array();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) report["otherFds"].push_back(link_of(std::string("/proc/self/fd/") + e->d_name));
    }
    ::closedir(d);
  }

  std::printf("fake norvane on stdout\n");
  std::fflush(stdout);
  std::fprintf(stderr, "fake norvane on stderr\n");

  if (const char* path = std::getenv("VESKO_FAKE_REPORT")) {
    (void)vesko::paths::write_file_atomic(path, vesko::jsonx::dump(report), 0600);
  }
  if (const char* hs = std::getenv("VESKO_FAKE_HANDSHAKE")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("VESKO_FAKE_DELAY_MS", 0)));
    if (const auto dir = vesko::paths::app_data_dir()) {
      (void)vesko::paths::make_dirs(*dir, 0700);
      (void)vesko::paths::write_file_atomic(*dir + "/" + vesko::wire::kHandshakeFile, hs, 0600);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("VESKO_FAKE_LINGER_MS", 20000)));
  return 0;
}
