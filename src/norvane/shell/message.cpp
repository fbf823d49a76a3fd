#include "shell/message.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/utf8.h"

namespace norvane {

std::optional<nlohmann::json> read_message(std::string_view bytes) {
  return read_message(std::vector<std::string_view>{bytes});
}

std::optional<nlohmann::json> read_message(const std::vector<std::string_view>& pieces) {
  return read_message(pieces, nullptr);
}

namespace {

// The piece that holds the NUL (pieces.size() when none does), and where in it.
std::pair<std::size_t, std::size_t> find_nul(const std::vector<std::string_view>& pieces) {
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::size_t nul = pieces[k].find('\0');
    if (nul != std::string_view::npos) return {k, nul};
  }
  return {pieces.size(), std::string_view::npos};
}

// The rest of read_message once `msg`, the JSON text up to the NUL at `nul` of piece `k`, has been
// parsed: the texts after the NUL into their holes, or named in `longs`.
std::optional<nlohmann::json> read_texts(std::optional<nlohmann::json> msg, const std::vector<std::string_view>& pieces,
                                         std::size_t k, std::size_t nul, LongParams* longs) {
  if (!msg || k == pieces.size()) return msg;
  std::vector<std::string_view> texts;
  texts.push_back(pieces[k].substr(nul + 1));
  for (std::size_t i = k + 1; i < pieces.size(); ++i) texts.push_back(pieces[i]);
  if (!(longs ? locate_batch_holes(*msg, texts, *longs) : fill_batch_holes(*msg, texts))) return std::nullopt;
  return msg;
}

}  // namespace

std::optional<nlohmann::json> parse_message_text(std::string_view text) {
  return vesko::jsonx::parse(text, kMessageDepth);
}

std::optional<nlohmann::json> read_message(const std::vector<std::string_view>& pieces, LongParams* longs) {
  const auto [k, nul] = find_nul(pieces);
  // The JSON text: a view when it lies in one piece, else joined.
  std::string joined;
  std::string_view head;
  const std::size_t head_pieces = k < pieces.size() ? k + 1 : pieces.size();
  if (head_pieces == 1 && !pieces.empty()) {
    head = pieces[0].substr(0, nul);
  } else {
    for (std::size_t i = 0; i < head_pieces; ++i) joined.append(i == k ? pieces[i].substr(0, nul) : pieces[i]);
    head = joined;
  }
  auto msg = parse_message_text(head);
  std::string().swap(joined);
  return read_texts(std::move(msg), pieces, k, nul, longs);
}

std::optional<nlohmann::json> read_message_parsed(const std::vector<std::string_view>& pieces, LongParams* longs,
                                                  std::optional<nlohmann::json> head) {
  const auto [k, nul] = find_nul(pieces);
  if (k != 0) return std::nullopt;
  return read_texts(std::move(head), pieces, k, nul, longs);
}

bool fill_batch_holes(nlohmann::json& msg, const std::vector<std::string_view>& texts) {
  LongParams longs;
  if (!locate_batch_holes(msg, texts, longs)) return false;
  longs.copy_into(msg["args"]);
  return true;
}

bool locate_batch_holes(nlohmann::json& msg, const std::vector<std::string_view>& texts, LongParams& longs) {
  longs.at.clear();
  longs.joined.clear();
  if (!msg.is_object()) return false;
  const auto cmd = msg.find("cmd");
  if (cmd == msg.end() || *cmd != "db_batch") return false;
  const auto holes = msg.find("holes");
  if (holes == msg.end() || !holes->is_array()) return false;
  const auto args = msg.find("args");
  if (args == msg.end() || !args->is_object()) return false;
  const auto stmts = args->find("stmts");
  if (stmts == args->end() || !stmts->is_array()) return false;
  std::size_t k = 0;   // the piece read
  std::size_t at = 0;  // byte offset into it
  longs.at.reserve(holes->size());
  for (const auto& h : *holes) {
    if (!h.is_array() || h.size() != 3 || !h[0].is_number_unsigned() || !h[1].is_number_unsigned() ||
        !h[2].is_number_unsigned())
      return false;
    const auto i = h[0].get<std::uint64_t>();
    const auto j = h[1].get<std::uint64_t>();
    if (i >= stmts->size()) return false;
    const auto& item = (*stmts)[static_cast<std::size_t>(i)];
    if (!item.is_array() || item.size() != 2 || !item[1].is_array() || j >= item[1].size()) return false;
    if (!item[1][static_cast<std::size_t>(j)].is_null()) return false;
    // The text's UTF-16 units counted off its UTF-8 bytes, which must be well-formed; it may go on
    // into the next pieces, and is then joined.
    std::uint64_t units = h[2].get<std::uint64_t>();
    std::string_view text;
    std::string* spans = nullptr;
    for (;;) {
      while (k < texts.size() && at == texts[k].size()) {
        ++k;
        at = 0;
      }
      if (k == texts.size()) {
        if (units > 0) return false;
        break;
      }
      const std::size_t from = at;
      at = vesko::utf8::utf16_units_within(texts[k], from, units);
      if (at == std::string_view::npos) return false;
      const std::string_view run = texts[k].substr(from, at - from);
      if (spans) {
        spans->append(run);
      } else if (text.empty()) {
        text = run;
      } else {
        spans = &longs.joined.emplace_back(text);
        spans->append(run);
      }
      if (units == 0) break;
    }
    longs.at.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j), spans ? std::string_view(*spans) : text});
  }
  while (k < texts.size() && at == texts[k].size()) {
    ++k;
    at = 0;
  }
  if (k != texts.size()) return false;
  // In statement and parameter order; one text for each parameter at most.
  const auto before = [](const LongParams::Text& a, const LongParams::Text& b) {
    return a.stmt != b.stmt ? a.stmt < b.stmt : a.param < b.param;
  };
  if (!std::is_sorted(longs.at.begin(), longs.at.end(), before))
    std::stable_sort(longs.at.begin(), longs.at.end(), before);
  for (std::size_t n = 1; n < longs.at.size(); ++n)
    if (!before(longs.at[n - 1], longs.at[n])) return false;
  msg.erase(holes);
  return true;
}

}  // namespace norvane
