#include "shell/message.h"

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/utf8.h"

namespace norvane {

std::optional<nlohmann::json> read_message(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  auto msg = vesko::jsonx::parse(bytes.substr(0, nul), 256);
  if (!msg || nul == std::string_view::npos) return msg;
  if (!fill_batch_holes(*msg, bytes.substr(nul + 1))) return std::nullopt;
  return msg;
}

bool fill_batch_holes(nlohmann::json& msg, std::string_view texts) {
  if (!msg.is_object()) return false;
  const auto cmd = msg.find("cmd");
  if (cmd == msg.end() || *cmd != "db_batch") return false;
  const auto holes = msg.find("holes");
  if (holes == msg.end() || !holes->is_array()) return false;
  const auto args = msg.find("args");
  if (args == msg.end() || !args->is_object()) return false;
  const auto stmts = args->find("stmts");
  if (stmts == args->end() || !stmts->is_array()) return false;
  std::size_t at = 0;  // byte offset into texts
  for (const auto& h : *holes) {
    if (!h.is_array() || h.size() != 3 || !h[0].is_number_unsigned() || !h[1].is_number_unsigned() ||
        !h[2].is_number_unsigned())
      return false;
    const auto i = h[0].get<std::uint64_t>();
    const auto j = h[1].get<std::uint64_t>();
    if (i >= stmts->size()) return false;
    auto& item = (*stmts)[static_cast<std::size_t>(i)];
    if (!item.is_array() || item.size() != 2 || !item[1].is_array() || j >= item[1].size()) return false;
    auto& param = item[1][static_cast<std::size_t>(j)];
    if (!param.is_null()) return false;
    // The text's UTF-16 units counted off the UTF-8 bytes: four bytes are two units, any other character one.
    std::uint64_t units = h[2].get<std::uint64_t>();
    const std::size_t from = at;
    while (units > 0) {
      if (at >= texts.size()) return false;
      const auto c = static_cast<unsigned char>(texts[at]);
      const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      const std::uint64_t worth = len == 4 ? 2 : 1;
      if (len == 0 || worth > units || at + len > texts.size()) return false;
      at += len;
      units -= worth;
    }
    const std::string_view piece = texts.substr(from, at - from);
    if (!vesko::utf8::valid(piece)) return false;
    param = std::string(piece);
  }
  if (at != texts.size()) return false;
  msg.erase(holes);
  return true;
}

}  // namespace norvane
