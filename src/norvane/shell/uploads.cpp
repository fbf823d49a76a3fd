/*
 * Collects a long message that arrives in separately posted parts, in whatever order they come,
 * and hands it back in order. A ticket from open leads to one put per part and then a single take.
 * The path and header parsers turn request text into the index and size hint.
 */
#include "shell/uploads.h"

namespace norvane {

std::size_t upload_bytes_hint(const char* header) {
  if (!header || !*header) return 0;
  std::size_t n = 0;
  for (const char* c = header; *c; ++c) {
    // Testing the bound before multiplying keeps a long run of digits from wrapping a 64-bit n.
    if (*c < '0' || *c > '9' || n > kMaxUploadBytes) return 0;
    n = n * 10 + static_cast<std::size_t>(*c - '0');
  }
  return n;
}

std::optional<std::pair<std::string, std::size_t>> upload_part_of(std::string_view rest) {
  constexpr std::size_t kTicketDigits = 32;
  // The shortest match is 34 characters, so digits below is never empty.
  if (rest.size() < kTicketDigits + 2 || rest[kTicketDigits] != '/') return std::nullopt;
  for (std::size_t i = 0; i < kTicketDigits; ++i) {
    const char c = rest[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const std::string_view digits = rest.substr(kTicketDigits + 1);
  // Refusing a leading zero leaves each index one spelling: "5" passes, "05" does not.
  if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= kMaxUploadParts) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, kTicketDigits)), index);
}

vesko::Result<std::string> Uploads::open(std::size_t parts) {
  if (parts == 0 || parts > kMaxUploadParts) return vesko::fail("an upload has 1 to " + std::to_string(kMaxUploadParts) + " parts");
  Upload u;
  u.parts.resize(parts);
  return held_.hold(std::move(u));
}

bool Uploads::awaits(const std::string& ticket, std::size_t index) const {
  const Upload* u = held_.find(ticket);
  return u && index < u->parts.size() && !u->parts[index];
}

vesko::Result<void> Uploads::put(const std::string& ticket, std::size_t index, std::string body) {
  if (!awaits(ticket, index)) return vesko::fail("unknown or used upload part");
  Upload& u = *held_.find(ticket);
  // u.bytes never exceeds max_bytes_, so the subtraction cannot wrap. With a limit of 10 and 6
  // held, a body of 5 drops the whole upload.
  if (body.size() > max_bytes_ - u.bytes) {
    held_.erase(ticket);
    return vesko::fail("the message is too long");
  }
  u.bytes += body.size();
  // Runs after the size is counted, since the parse may take the text out of body; parts[0] is
  // still set below, so awaits refuses a second one.
  if (index == 0) u.ahead = HeadAhead::start(body);
  u.parts[index] = std::move(body);
  return {};
}

vesko::Result<TakenUpload> Uploads::take(const std::string& ticket) {
  auto u = held_.take(ticket);
  if (!u) return vesko::fail("unknown upload");
  TakenUpload taken;
  for (auto& p : u->parts) {
    if (!p) return vesko::fail("the message did not arrive whole");
    taken.parts.push_back(std::move(*p));
  }
  // Puts the first part's text back from the parse.
  if (u->ahead) {
    auto got = u->ahead->take();
    taken.parts[0] = std::move(got.part);
    taken.parsed = true;
    taken.head = std::move(got.head);
  }
  return taken;
}

}  // namespace norvane
