// Which Tesseract recognition data reads a language: the mapping from BCP-47 tags, the user's languages
// from the locale, and the order in which `ocr_image` tries them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::reader {

// `s` cut at every `sep`, empty pieces kept ("a++b" -> "a", "", "b").
std::vector<std::string> split(const std::string& s, char sep);

// The recognition data for a BCP-47 tag: "chi_sim+eng" for Chinese, "eng" for English, a few other
// languages by their own data; nothing for a tag that maps to no data.
std::optional<std::string> tesseract_languages(std::string_view tag);

// The user's languages as BCP-47 tags, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (POSIX order).
std::vector<std::string> profile_languages();

// The engine candidates in order: the caller's tag (trimmed, when not empty), "zh-Hans", "en-US", then the
// profile's languages.
std::vector<std::string> language_candidates(const std::optional<std::string>& lang,
                                             const std::vector<std::string>& profile);

}  // namespace norvane::reader
