/*
 * Writes prefixed log lines under one process-wide lock, sets process-wide signal and locale
 * state, and reads the wall clock. iso_now formats the same milliseconds that now_ms returns.
 */
#include "log.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <mutex>

namespace vesko {

namespace {
// A local static is built on first use, so logging works even during static initialisation.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
void write_line(FILE* f, std::string_view text) {
  std::lock_guard<std::mutex> lock(log_mutex());
  std::string line = "[vesko] ";
  line.append(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}
}  // namespace

void log_info(std::string_view text) { write_line(stdout, text); }
void log_error(std::string_view text) { write_line(stderr, text); }

void process_hygiene() {
  // Writing to a closed pipe or socket now fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_NUMERIC, "C");
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_now() {
  const long long ms = now_ms();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // The remainder gives the milliseconds: 1500 ms after the epoch prints 1970-01-01T00:00:01.500Z.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace vesko
