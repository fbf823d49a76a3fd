// Runs ocr_image through the dispatcher on one picture several times in one process and prints the time
// of each call (the first one initialises the engine, later ones reuse it). With --json FILE it also
// writes the first call's answer, as the page receives it. With --stdin it makes one call per line read
// from standard input instead, so that a driver can run other work between the calls.
//   norvane-ocr-bench [--runs N | --stdin] [--json FILE] PICTURE
#include <glib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/json.h"
#include "core/dispatcher.h"
#include "reader/commands.h"
#include "reader/ocr.h"

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 4;
  const char* json_out = nullptr;
  const char* picture = nullptr;
  bool from_stdin = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--stdin")) from_stdin = true;
    else if (!std::strcmp(argv[i], "--json") && i + 1 < argc) json_out = argv[++i];
    else picture = argv[i];
  }
  if (!picture || runs < 1) {
    std::fprintf(stderr, "usage: norvane-ocr-bench [--runs N | --stdin] [--json FILE] PICTURE\n");
    return 2;
  }
  std::ifstream in(picture, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  nlohmann::json args = nlohmann::json::object();
  args["pngBase64"] = b64;
  g_free(b64);

  norvane::Dispatcher dispatcher;  // answers on the worker; this program has no main loop
  norvane::reader::OcrService::Options opts;
  opts.max_engines = 2;
  opts.second_readings = !std::getenv("BENCH_OCR_READ_ONCE");  // to see what the second readings mend
  norvane::reader::OcrService ocr(std::move(opts));
  norvane::reader::register_reader_commands(dispatcher, ocr, 2);

  std::string line;
  for (int r = 0; from_stdin ? static_cast<bool>(std::getline(std::cin, line)) : r < runs; ++r) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::string text;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    dispatcher.invoke_handler("ocr_image", args, [&](bool k, const norvane::ordered_json& v, const std::string& e) {
      std::lock_guard<std::mutex> l(mu);
      ok = k;
      text = k ? vesko::jsonx::dump(v) : e;
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return done; });
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_ms() - c0;
    if (!ok) {
      std::fprintf(stderr, "ocr_image failed: %s\n", text.c_str());
      return 1;
    }
    const auto parsed = vesko::jsonx::parse(text);
    const std::size_t lines = parsed ? (*parsed)["lines"].size() : 0;
    std::printf("call %d%s: %.0f ms wall, %.0f ms cpu, %zu lines, %zu lines and %zu line ends read again\n", r + 1,
                r == 0 ? " (first)" : "", wall, cpu, lines, ocr.lines_read_again(), ocr.line_ends_read_again());
    std::fflush(stdout);
    if (r == 0 && json_out) {
      std::ofstream out(json_out, std::ios::binary);
      out << text << '\n';
    }
  }
  dispatcher.shutdown();
  return 0;
}
