#include "core/download_name.h"

#include <string_view>

#include "common/utf8.h"

namespace norvane {

namespace {
constexpr std::size_t kMaxNameBytes = 200;
}  // namespace

std::string clean_download_name(const std::string& suggested) {
  std::string_view base = suggested;
  const auto slash = base.find_last_of("/\\");
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // Valid UTF-8 first, so that the cut below and a second cleaning see the same text.
  std::string out = vesko::utf8::lossy(base);
  for (char& ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      ch = '_';
  }
  // The end of a long name (its extension) is kept, cut at a character's start.
  if (out.size() > kMaxNameBytes) {
    std::size_t from = out.size() - kMaxNameBytes;
    while (from < out.size() && (static_cast<unsigned char>(out[from]) & 0xC0) == 0x80) ++from;
    out.erase(0, from);
  }
  std::size_t lead = 0;
  while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
  out.erase(0, lead);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) out = "download";
  return out;
}

}  // namespace norvane
