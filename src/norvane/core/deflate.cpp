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

std::vector<std::string> deflate_raw_each(const std::vector<std::vector<std::string_view>>& texts) {
  // Every slice of every piece of every text, in one list that the threads take from; only a text's
  // last slice ends its stream.
  struct Slice {
    std::size_t text;
    std::string_view in;
    bool last;
  };
  std::vector<Slice> slices;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::size_t first = slices.size();
    for (const std::string_view piece : texts[t])
      for (std::size_t at = 0; at < piece.size(); at += kDeflateSlice)
        slices.push_back({t, piece.substr(at, kDeflateSlice), false});
    if (slices.size() == first) slices.push_back({t, std::string_view(), false});
    slices.back().last = true;
  }
  std::vector<std::string> parts(slices.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&]() {
    for (std::size_t i; (i = next.fetch_add(1)) < slices.size();)
      if (!deflate_slice(slices[i].in, slices[i].last, parts[i])) failed = true;
  };
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({slices.size(), kDeflateThreads, hw}) - 1;
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  } catch (...) {
    // fewer threads: the calling one does the rest
  }
  work();
  for (auto& t : threads) t.join();
  if (failed) return {};
  std::vector<std::string> out(texts.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    out[slices[i].text] += parts[i];
    std::string().swap(parts[i]);
  }
  return out;
}

std::string deflate_raw(std::string_view text) {
  std::vector<std::string> one = deflate_raw_each({{text}});
  return one.empty() ? std::string() : std::move(one.front());
}

}  // namespace norvane
