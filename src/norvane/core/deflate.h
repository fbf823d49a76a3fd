// Raw DEFLATE (RFC 1951, no zlib or gzip frame) of a large text on several threads, for the command
// channel's large results: the page inflates them with DecompressionStream('deflate-raw').
//
// The text is cut into slices; each slice is compressed on its own (a fresh dictionary) and all but the
// last end with a sync flush (an empty stored block that ends on a byte boundary, not the final block),
// so the compressed slices, one after another, are one valid stream whose final block is the last
// slice's. The output is the same whatever the number of threads.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Slices are this long (the last may be shorter); a text no longer than one is compressed on the
// calling thread.
constexpr std::size_t kDeflateSlice = 1u << 20;
// At most this many threads compress at once.
constexpr unsigned kDeflateThreads = 6;

// The raw DEFLATE stream of `text`, at zlib's fastest level; empty only when memory ran out.
std::string deflate_raw(std::string_view text);
// The raw DEFLATE stream of each of `texts`, each text given as the pieces it is made of (so it need not
// be put together first), all their slices compressed on one set of threads; empty (no streams at all)
// only when memory ran out.
std::vector<std::string> deflate_raw_each(const std::vector<std::vector<std::string_view>>& texts);

}  // namespace norvane
