/*
 * Works out from the configuration file, the executables on disk and the process list whether an
 * article can be handed over, then writes it or starts the program. Exporting runs the whole probe
 * first and goes on only with the vault it found, while starting needs just the executable search.
 * Environment, process list, clock and program start come through Host, so a fake one can steer
 * them, but files are looked up, read and written directly on the real file system.
 */
#include "rag/stowra.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/json.h"
#include "common/utf8.h"
#include "rag/inbox_name.h"

namespace norvane::rag {

namespace {

using nlohmann::json;

// Executable names in the order they are tried; the third is not looked for under the program folder.
constexpr const char* kExeNames[] = {"stowra-desktop.exe", "Stowra.exe", "stowra.exe"};
// Counts from the front of kExeNames, so reordering that array changes which name is left out.
constexpr std::size_t kProgramFilesNames = 2;
// The kernel keeps this many bytes of a program's name in comm.
constexpr std::size_t kCommBytes = 15;

// Relative to the vault; the export creates whichever of the two levels is absent.
constexpr const char* kInboxFolder = "_inbox_mcp/Vesko";
// Random names tried for the hidden temporary file before giving up.
constexpr int kTempNameAttempts = 16;

std::optional<std::string> var(const Host& host, const char* name) {
  auto v = host.env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// "/a" and "/a/" both give "/a/b" for "b"; an empty dir gives "b", not "/b".
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The last four characters go unchecked, so name must end in ".exe": "Stowra.exe" gives "Stowra".
std::string without_exe(const std::string& name) { return name.substr(0, name.size() - 4); }

// Changes ASCII letters only, whatever the locale, and leaves the bytes of multi-byte characters
// alone.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts; a failed stat is simply false.
bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The configuration file's bytes: only a regular file, never more than kConfigMaxBytes, and never a wait
// (a FIFO in its place is not opened for reading).
std::optional<std::string> read_config(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the fstat test then turns both away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  // Tested on the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[65536];
    bool fine = true;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fine = false;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Exactly 1048576 bytes are accepted; one more discards the whole text, since a cut
      // configuration would not be the one written.
      if (text.size() > kConfigMaxBytes) {
        fine = false;
        break;
      }
    }
    if (fine) out = std::move(text);
  }
  ::close(fd);
  return out;
}

// A vault path that names a folder of its own: absolute, with no NUL that would cut it short.
bool usable_vault(const std::string& v) { return !v.empty() && v.front() == '/' && v.find('\0') == std::string::npos; }

// Fractions are dropped, and a clock before 1970 gives 0, because a negative count cast to
// unsigned would become a huge number.
std::uint64_t whole_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::string errno_text(int err) { return std::strerror(err); }

// Writes `data` to dir/name through a hidden temporary file in `dir`, renamed over any file of that name.
vesko::Result<std::string> write_into(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string target = join(dir, name);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    // This adds 14 bytes. With ten-digit seconds the longest name is 6 + 10 + 1 + 200 + 3 = 220
    // bytes, so the temporary one has 234, still under 255.
    tmp = join(dir, "." + name + ".tmp-" + suffix);
    // O_EXCL refuses a name already taken, even by a symbolic link. Only that refusal leads to
    // another suffix; other errors end the attempt.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return vesko::fail(errno_text(errno));
  }
  if (fd < 0) return vesko::fail(errno_text(EEXIST));
  std::size_t off = 0;
  int err = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write may take fewer bytes than offered, so the next round continues from here.
    off += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name is not given to contents still
  // waiting to reach the disk. From here on the first error is kept and later steps do not replace
  // it.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    // Uses the saved err, since unlink may have changed errno.
    return vesko::fail(errno_text(err));
  }
  return target;
}

}  // namespace

// An absent vault or binary is sent as null, so all eight keys are present in every reply.
nlohmann::ordered_json to_json(const StowraStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["installed"] = s.installed;
  j["ready"] = s.ready;
  j["running"] = s.running;
  j["auto_ingest"] = s.auto_ingest;
  j["vault"] = s.vault ? nlohmann::ordered_json(*s.vault) : nlohmann::ordered_json(nullptr);
  j["binary"] = s.binary ? nlohmann::ordered_json(*s.binary) : nlohmann::ordered_json(nullptr);
  j["reason"] = s.reason;
  j["message"] = s.message;
  return j;
}

std::optional<std::string> stowra_config_path(const Host& host) {
  std::optional<std::string> base = var(host, "APPDATA");
  if (!base) base = var(host, "XDG_CONFIG_HOME");
  if (!base) {
    const auto home = var(host, "HOME");
    if (!home) return std::nullopt;
    base = join(*home, ".config");
  }
  return join(*base, "stowra/config.json");
}

// With a local base this gives 6 + 6 + 4 = 16 paths; with none, only the last 4.
std::vector<std::string> stowra_exe_candidates(const Host& host) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& dir, std::size_t names) {
    for (std::size_t i = 0; i < names; ++i) {
      out.push_back(join(dir, kExeNames[i]));
      out.push_back(join(dir, without_exe(kExeNames[i])));
    }
  };
  std::optional<std::string> local = var(host, "LOCALAPPDATA");
  if (!local) local = var(host, "XDG_DATA_HOME");
  if (!local) {
    if (const auto home = var(host, "HOME")) local = join(*home, ".local/share");
  }
  if (local) {
    add(join(*local, "Stowra"), std::size(kExeNames));
    add(join(*local, "Programs/Stowra"), std::size(kExeNames));
  }
  const std::string programs = var(host, "ProgramFiles").value_or("/opt");
  add(join(programs, "Stowra"), kProgramFilesNames);
  return out;
}

std::optional<std::string> find_stowra_exe(const Host& host) {
  for (const std::string& c : stowra_exe_candidates(host))
    if (is_regular(c)) return c;
  return std::nullopt;
}

bool is_stowra_process(const ProcessInfo& p) {
  const std::string exe = lower(base_name(p.exe));
  const std::string argv0 = lower(base_name(p.argv0));
  const std::string comm = lower(p.comm);
  for (const char* name : kExeNames) {
    const std::string full = lower(name);
    const std::string bare = without_exe(full);
    for (const std::string& n : {full, bare}) {
      if (!exe.empty() && exe == n) return true;
      if (!argv0.empty() && argv0 == n) return true;
      // comm is compared with the name cut to 15 bytes: "stowra-desktop.exe" has 18 and is seen as
      // "stowra-desktop.".
      if (!comm.empty() && comm == n.substr(0, kCommBytes)) return true;
    }
  }
  return false;
}

StowraStatus probe_stowra(const Host& host) {
  StowraStatus s;
  const std::optional<std::string> config = stowra_config_path(host);
  if (config) {
    // Unreadable, oversized, ill-formed or non-object text leaves the defaults: no vault,
    // auto_ingest true. A key of the wrong type is skipped alone, without costing the other.
    if (auto text = read_config(*config); text && vesko::utf8::valid(*text)) {
      if (auto doc = vesko::jsonx::parse(*text); doc && doc->is_object()) {
        const auto v = doc->find("vault_path");
        if (v != doc->end() && v->is_string()) s.vault = v->get<std::string>();
        const auto a = doc->find("auto_ingest");
        if (a != doc->end() && a->is_boolean()) s.auto_ingest = a->get<bool>();
      }
    }
  }
  // The path may hold bytes that are not UTF-8, which nlohmann's dump rejects by default. This
  // copy is for the reply; open_stowra searches again and starts the raw path.
  if (auto exe = find_stowra_exe(host)) s.binary = vesko::utf8::lossy(*exe);
  // A configuration file alone counts as installed, so binary can be empty here.
  s.installed = s.binary.has_value() || (config && is_regular(*config));

  if (!s.installed) {
    s.reason = kNotInstalled;
    s.message = kNotInstalledMessage;
  } else if (!s.vault || !usable_vault(*s.vault) || !is_dir(*s.vault)) {
    s.reason = kNotReady;
    s.message = kNotReadyMessage;
  } else {
    s.ready = true;
    s.reason = kReasonOk;
    s.message.clear();
  }

  // Filled in whatever the reason above, so running can be true while ready is false.
  const std::vector<ProcessInfo> procs = host.processes();
  s.running = std::any_of(procs.begin(), procs.end(), is_stowra_process);
  return s;
}

vesko::Result<nlohmann::json> export_article(const Host& host, const std::string& markdown,
                                             const std::string& filename_hint) {
  // Trimming serves only this test; the article is written with its white space intact.
  if (vesko::utf8::trim(markdown).empty()) return vesko::fail(kEmptyArticle);
  const StowraStatus s = probe_stowra(host);
  if (!s.installed) return vesko::fail(kNotInstalled);
  if (!s.ready || !s.vault) return vesko::fail(kNotReady);

  const std::string inbox = join(*s.vault, kInboxFolder);
  std::error_code ec;
  // Folders that already exist are no error.
  std::filesystem::create_directories(inbox, ec);
  if (ec) return vesko::fail("mkdir: " + ec.message());

  // Two exports in the same second with the same cleaned hint share a name, and the later replaces
  // the earlier.
  const std::string name = inbox_file_name(whole_seconds(host.now()), filename_hint);
  auto written = write_into(inbox, name, markdown);
  if (!written) return vesko::fail("write: " + written.error());

  const bool auto_mode = s.running && s.auto_ingest;
  return json{{"auto_ingest", s.auto_ingest},
              {"mode", auto_mode ? "auto" : "open"},
              {"ok", true},
              {"path", vesko::utf8::lossy(*written)},
              {"running", s.running}};
}

// Needs no vault, so it can succeed while the probe says not_ready.
vesko::Status open_stowra(const Host& host) {
  const auto exe = find_stowra_exe(host);
  if (!exe) return vesko::fail(kNotInstalled);
  if (lower(*exe).find("desktop") == std::string::npos) return vesko::fail(kNotGui);
  return host.start(*exe, {*exe});
}

}  // namespace norvane::rag
