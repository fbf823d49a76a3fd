// A small program the bridge tests start to see what a started program receives.
//   probe_child report <file>        writes its pid, parent, session, SIGPIPE disposition and open descriptors
//   probe_child record <file> <arg>...  writes its arguments, each followed by a NUL byte
//   probe_child wait                 writes one byte to its standard output once it runs (its arguments
//                                    are then in place for others to read), then runs until its
//                                    standard input ends
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int write_atomically(const std::string& file, const std::string& data) {
  const std::string tmp = file + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return 1;
  std::fwrite(data.data(), 1, data.size(), f);
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), file.c_str()) == 0 ? 0 : 1;
}

std::string report() {
  std::string out;
  out += "pid " + std::to_string(::getpid()) + "\n";
  out += "ppid " + std::to_string(::getppid()) + "\n";
  out += "sid " + std::to_string(::getsid(0)) + "\n";
  struct sigaction sa;
  ::sigaction(SIGPIPE, nullptr, &sa);
  out += std::string("sigpipe ") + (sa.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
  DIR* d = ::opendir("/proc/self/fd");
  const int own = d ? ::dirfd(d) : -1;
  while (d) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out += std::string("fd ") + e->d_name + " " + (n > 0 ? std::string(target, n) : std::string("?")) + "\n";
  }
  if (d) ::closedir(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return write_atomically(argv[2], report());
  if (argc >= 3 && std::strcmp(argv[1], "record") == 0) {
    std::string out;
    for (int i = 3; i < argc; ++i) {
      out += argv[i];
      out += '\0';
    }
    return write_atomically(argv[2], out);
  }
  if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
    if (::write(1, "r", 1) != 1) return 1;
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  return 2;
}
