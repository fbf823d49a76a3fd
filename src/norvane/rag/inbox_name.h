// Names of the article files written into Stowra's inbox. Pure functions of their input: the hint comes
// from the page (an article's title), so whatever it holds, the result is one plain file name that stays
// inside the inbox folder and fits the file system's name limit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::rag {

// At most this many characters of the hint are kept.
constexpr std::size_t kInboxNameMaxChars = 64;
// ...and at most this many bytes, cut at a character boundary: with the prefix, the seconds and the
// extension the file name stays under the 255 bytes a Linux file name may have.
constexpr std::size_t kInboxNameMaxBytes = 200;
// The name used when nothing of the hint is left.
constexpr const char* kInboxNameFallback = "article";

// The cleaned name: the first 64 characters of `hint` (ill-formed UTF-8 read as U+FFFD), each control
// character, double quotation mark and each of * / : < > ? \ | replaced by "_", cut to 200 bytes, white
// space and then dots removed from both ends; "article" when nothing is left.
std::string clean_inbox_name(std::string_view hint);

// "Vesko-<seconds>-<cleaned name>.md".
std::string inbox_file_name(std::uint64_t seconds, std::string_view hint);

}  // namespace norvane::rag
