/*
 * Turns the caller's tag and the locale environment into an ordered list of tags, and a tag into
 * recognition data names joined by "+". The list is built without asking whether a tag maps to
 * data, so its user must expect tags for which tesseract_languages gives nothing. It may also hold
 * a tag twice, since only profile_languages drops duplicates.
 */
#include "reader/languages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "common/utf8.h"

namespace norvane::reader {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Pushed even when empty, so the result has at least one piece; tesseract_languages relies on
  // that when it takes the front.
  out.push_back(cur);
  return out;
}

namespace {

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which bytes above 0x7f give
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "zh_CN.UTF-8@euro" -> "zh-CN"; nothing for C, POSIX and empty values.
std::optional<std::string> locale_tag(const char* value) {
  if (!value) return std::nullopt;
  std::string v(value);
  const auto cut = v.find_first_of(".@");
  if (cut != std::string::npos) v.resize(cut);
  if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
  std::replace(v.begin(), v.end(), '_', '-');
  return v;
}

}  // namespace

std::optional<std::string> tesseract_languages(std::string_view tag_in) {
  std::string tag = lower(std::string(tag_in));
  std::replace(tag.begin(), tag.end(), '_', '-');
  const auto parts = split(tag, '-');
  const std::string& primary = parts.front();
  if (primary.size() < 2 || primary.size() > 3) return std::nullopt;
  for (char c : primary)
    if (c < 'a' || c > 'z') return std::nullopt;
  if (primary == "zh") {
    // Any later part can choose the traditional data: "zh_TW" arrives here as "zh", "tw" and gives
    // "chi_tra+eng", while plain "zh" gets the simplified data.
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") return "chi_tra+eng";
    return "chi_sim+eng";
  }
  static const std::pair<const char*, const char*> kTable[] = {
      {"en", "eng"}, {"ja", "jpn"}, {"ko", "kor"}, {"de", "deu"}, {"fr", "fra"},
      {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"ru", "rus"},
  };
  for (const auto& [bcp, data] : kTable)
    if (primary == bcp) return std::string(data);
  return std::nullopt;
}

std::vector<std::string> profile_languages() {
  std::vector<std::string> out;
  auto add = [&](std::optional<std::string> t) {
    if (t && std::find(out.begin(), out.end(), *t) == out.end()) out.push_back(*t);
  };
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, but the first non-empty one decides even when it is "C",
    // which leaves the result empty.
    if (v && *v) {
      locale = v;
      break;
    }
  }
  const auto main_tag = locale_tag(locale);
  // As gettext does, LANGUAGE counts only when the locale itself is not C.
  if (main_tag) {
    if (const char* list = std::getenv("LANGUAGE"))
      for (const auto& item : split(list, ':')) add(locale_tag(item.c_str()));
  }
  // Comes after the LANGUAGE entries so they rank higher: LANGUAGE "fr:de_DE" with locale
  // "de_DE.UTF-8" gives "fr", "de-DE", the repeat being dropped.
  add(main_tag);
  return out;
}

std::vector<std::string> language_candidates(const std::optional<std::string>& lang,
                                             const std::vector<std::string>& profile) {
  std::vector<std::string> out;
  if (lang) {
    std::string t = vesko::utf8::trim(*lang);
    if (!t.empty()) out.push_back(std::move(t));
  }
  out.push_back("zh-Hans");
  out.push_back("en-US");
  out.insert(out.end(), profile.begin(), profile.end());
  return out;
}

}  // namespace norvane::reader
