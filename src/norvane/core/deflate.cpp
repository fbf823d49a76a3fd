#include "core/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace norvane {

namespace {

// One slice as raw DEFLATE, ended by a sync flush or, for the last, by the final block. False when zlib
// could not start or ran out of memory.
bool deflate_slice(std::string_view in, bool last, std::string& out) {
  z_stream s{};
  if (deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&s, static_cast<uLong>(in.size())) + 16);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && s.avail_in == 0;
  out.resize(s.total_out);
  deflateEnd(&s);
  return ok;
}

}  // namespace

std::string deflate_raw(std::string_view text) {
  const std::size_t count = std::max<std::size_t>(1, (text.size() + kDeflateSlice - 1) / kDeflateSlice);
  std::vector<std::string> parts(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&]() {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      const std::string_view slice = text.substr(std::min(text.size(), i * kDeflateSlice), kDeflateSlice);
      if (!deflate_slice(slice, i + 1 == count, parts[i])) failed = true;
    }
  };
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({count, kDeflateThreads, hw}) - 1;
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  } catch (...) {
    // fewer threads: the calling one does the rest
  }
  work();
  for (auto& t : threads) t.join();
  if (failed) return std::string();
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) out += p;
  return out;
}

}  // namespace norvane
