// UTF-8 helpers shared by both programs: Unicode White_Space trimming, code-point cuts and lossy decoding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesko::utf8 {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Replaces every ill-formed sequence (including encoded surrogates and overlong forms) by U+FFFD.
std::string lossy(std::string_view s);

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid(std::string_view s);

// Passes the well-formed text from `at` of `s` that is at most `units` UTF-16 units long (a character
// beyond U+FFFF counts two), a whole character at a time while `units` last and `s` does; takes the units
// passed off `units` and answers where it stopped. npos when `s` is ill-formed there (a character cut
// off by the end of `s` included) or a character would end past `units`.
std::size_t utf16_units_within(std::string_view s, std::size_t at, std::uint64_t& units);

// Removes White_Space code points from both ends. Ill-formed input is made lossy first.
std::string trim(std::string_view s);

// Number of code points in a well-formed UTF-8 text.
std::size_t count_code_points(std::string_view s);

// The first `n` code points of `s` (all of it when shorter). `s` must be well-formed.
std::string cut_code_points(std::string_view s, std::size_t n);

// Decodes one code point at `i`; returns U+FFFD and advances one byte on an ill-formed sequence.
char32_t decode_at(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t cp);

}  // namespace vesko::utf8
