#include "core/download_name.h"

#include "common/utf8.h"

namespace norvane {

std::string clean_download_name(const std::string& suggested) {
  std::string base = suggested;
  const auto slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string out;
  for (unsigned char c : base) {
    if (c < 0x20 || c == 0x7F || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      out += '_';
    else
      out += static_cast<char>(c);
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > 200) out = out.substr(out.size() - 200);
  out = vesko::utf8::lossy(out);
  if (out.empty()) out = "download";
  return out;
}

}  // namespace norvane
