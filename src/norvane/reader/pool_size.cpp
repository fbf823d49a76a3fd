/*
 * Works out how many recognitions may run at once: ocr_concurrency() passes the machine's core
 * count and available memory to ocr_concurrency_for(), which applies the bounds.
 */
#include "reader/pool_size.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace norvane::reader {

std::size_t ocr_concurrency_for(std::size_t cores, std::uint64_t available) {
  std::size_t n = std::max<std::size_t>(1, cores);
  // 8 cores with 2 GiB available give 2048 / 384 = 5; below 384 MiB the answer is still 1.
  if (available > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<std::uint64_t>(1, available / kOcrEngineBytes)));
  return std::min(n, kOcrMaxConcurrency);
}

namespace {

std::uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::uint64_t kb = 0;
    if (fields >> kb) return kb * 1024;
  }
  return 0;
}

}  // namespace

std::size_t ocr_concurrency() { return ocr_concurrency_for(std::thread::hardware_concurrency(), available_memory()); }

}  // namespace norvane::reader
