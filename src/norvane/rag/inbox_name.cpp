#include "rag/inbox_name.h"

#include "common/utf8.h"

namespace norvane::rag {

namespace {

bool replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return false;
  }
}

// Length in bytes of the code point starting with the lead byte `b` of well-formed UTF-8.
std::size_t seq_bytes(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string clean_inbox_name(std::string_view hint) {
  std::string name;
  std::size_t i = 0;
  for (std::size_t kept = 0; kept < kInboxNameMaxChars && i < hint.size(); ++kept) {
    const char32_t c = vesko::utf8::decode_at(hint, i);
    vesko::utf8::append(name, replaced(c) ? U'_' : c);
  }

  // Byte cap, never inside a character.
  if (name.size() > kInboxNameMaxBytes) {
    std::size_t end = 0;
    while (end < name.size()) {
      const std::size_t n = seq_bytes(static_cast<unsigned char>(name[end]));
      if (end + n > kInboxNameMaxBytes) break;
      end += n;
    }
    name.resize(end);
  }

  // White space off both ends, then dots (once each, in that order).
  name = vesko::utf8::trim(name);
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  return name.empty() ? std::string(kInboxNameFallback) : name;
}

std::string inbox_file_name(std::uint64_t seconds, std::string_view hint) {
  return "Vesko-" + std::to_string(seconds) + "-" + clean_inbox_name(hint) + ".md";
}

}  // namespace norvane::rag
