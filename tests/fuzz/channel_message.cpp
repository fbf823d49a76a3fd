// Reading a message the page posts on the command channel (norvane::read_message): its JSON text, and a
// batch's long parameter texts after a NUL, cut by their UTF-16 lengths into their holes. It never
// crashes; a message without a NUL reads as its JSON text; every text put into a hole is valid UTF-8, and
// the texts it accepts fill their holes exactly (their bytes are the bytes after the NUL). The same bytes
// in three pieces read as the whole does, or are refused (a character cut between pieces); read with the
// texts left in the pieces, they are accepted alike and make the same message once the texts are put back;
// read with the JSON text parsed ahead (as an upload's first part, which ends at the NUL), the same again.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/json.h"
#include "common/utf8.h"
#include "shell/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto msg = norvane::read_message(bytes);
  // Cut where the first two bytes say (or in thirds).
  const std::size_t a = size > 1 ? data[0] % (size + 1) : size / 3;
  const std::size_t b = std::max(a, size > 1 ? data[1] % (size + 1) : 2 * size / 3);
  const auto pieced = norvane::read_message(std::vector<std::string_view>{bytes.substr(0, a), bytes.substr(a, b - a), bytes.substr(b)});
  if (pieced) FUZZ_CHECK(msg.has_value() && *pieced == *msg);
  if (!msg) FUZZ_CHECK(!pieced.has_value());
  // Left where they are, the texts are accepted alike and, put back, make the same message.
  norvane::LongParams longs;
  auto viewed = norvane::read_message(std::vector<std::string_view>{bytes.substr(0, a), bytes.substr(a, b - a), bytes.substr(b)}, &longs);
  FUZZ_CHECK(viewed.has_value() == pieced.has_value());
  if (viewed) {
    if (!longs.at.empty()) longs.copy_into((*viewed)["args"]);
    FUZZ_CHECK(*viewed == *pieced);
  }
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    const std::vector<std::string_view> ahead = {bytes.substr(0, nul + 1), bytes.substr(nul + 1)};
    norvane::LongParams got_longs;
    auto got = norvane::read_message_parsed(ahead, &got_longs, norvane::parse_message_text(bytes.substr(0, nul)));
    FUZZ_CHECK(got.has_value() == msg.has_value());
    if (got) {
      if (!got_longs.at.empty()) got_longs.copy_into((*got)["args"]);
      FUZZ_CHECK(*got == *msg);
    }
  }
  if (nul == std::string_view::npos) {
    const auto plain = vesko::jsonx::parse(bytes, norvane::kMessageDepth);
    FUZZ_CHECK(msg.has_value() == plain.has_value());
    if (msg) FUZZ_CHECK(*msg == *plain);
    return 0;
  }
  if (!msg) return 0;
  // Accepted: the head's holes are gone, and the texts they took are the bytes after the NUL, in order.
  const auto head = vesko::jsonx::parse(bytes.substr(0, nul), norvane::kMessageDepth);
  FUZZ_CHECK(head.has_value() && !msg->contains("holes"));
  std::string joined;
  for (const auto& h : (*head)["holes"]) {
    const auto& text = (*msg)["args"]["stmts"][h[0].get<std::size_t>()][1][h[1].get<std::size_t>()];
    FUZZ_CHECK(text.is_string());
    const std::string& s = text.get_ref<const std::string&>();
    FUZZ_CHECK(vesko::utf8::valid(s));
    joined += s;
  }
  FUZZ_CHECK(joined == bytes.substr(nul + 1));
  return 0;
}
