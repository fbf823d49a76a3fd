// The page's side of the command channel: the script that defines window.__NORVANE__ before any page
// script runs, the reply text that its promises read, and the one-time tickets of large results.
#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>

#include "shell/message.h"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

// Messages go to the native side as JSON text; replies come back as JSON text {ok, value | error}, or
// {ok, ticket, deflate} for a large result, which the script fetches as the body of norvane://localhost/
// + kTicketPath + the ticket (raw DEFLATE when `deflate` is true, inflated with DecompressionStream) and
// parses with Response.json(). A large array may come as {ok, tickets, deflate}: the texts of arrays of
// its consecutive elements, which the script fetches and parses side by side in workers of its own and
// joins in order. A page whose engine can inflate says so with `z` in its messages. Events arrive through
// a private function that takes the payload as a JSON text argument.
extern const char* const kChannelScript;

// Where the page fetches a large result; answered ahead of the page files.
#define NORVANE_TICKET_PATH "/__channel/result/"
constexpr const char* kTicketPath = NORVANE_TICKET_PATH;
// Results at least this long (bytes of JSON text) cross as a ticket rather than as one string argument.
constexpr std::size_t kTicketThreshold = 256 * 1024;
// A large array crosses in at most this many parts (and no more than the processor has cores), each at
// least kPartBytes long.
constexpr std::size_t kMaxParts = 6;
constexpr std::size_t kPartBytes = 1u << 20;
// Unclaimed results held at most (parts counted one by one); a new one beyond this frees the oldest.
constexpr std::size_t kMaxTickets = 16;

// A db_batch whose statements repeat SQL texts is sent with each text once: `sqls` holds the texts and
// each statement's first element is the index of its text. Puts the texts back in place, so the command
// sees the call the page made; false (the message is refused) when an index names no text.
bool expand_batch_texts(nlohmann::json& args, const nlohmann::json& sqls);

// The reply as the page's channel reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(bool ok, const std::string& value_text, const std::string& error);
// The reply of a result held under a ticket: {"ok":true,"ticket":"...","deflate":true|false}, or under
// several, one per part: {"ok":true,"tickets":["...",...],"deflate":true|false}.
std::string ticket_reply(const std::string& ticket, bool deflated);
std::string tickets_reply(const std::vector<std::string>& tickets, bool deflated);

// Rows lent to the page ahead of its query (the "ahead" message): the reply of an answer (reply_text,
// ticket_reply or tickets_reply) with the query's SQL text in `sql`; when there is nothing to lend, an
// error reply with kNothingLent. The page's query of those rows, sent with `ahead`, is answered with
// kLentStillCurrent when they are still its answer, else as any query.
std::string lent_reply(const std::string& sql, const std::string& answer);
constexpr const char* kNothingLent = "nothing read ahead";
constexpr const char* kLentStillCurrent = "{\"ok\":true,\"ahead\":true}";

// A result as it waits for the page: its JSON text, or that text as raw DEFLATE.
struct HeldResult {
  std::string body;
  bool deflated = false;
};

// The form a large result of `text` waits in: raw DEFLATE when the page can inflate it (and compressing
// worked), else the text itself.
HeldResult held_form(std::string text, bool page_inflates);
// The parts a large result of `text` waits in: the text of an array cut into at most `max_parts` parts
// (split_json_array), each in its held form, all deflated or none; one part when it cannot be cut.
std::vector<HeldResult> held_parts(std::string text, bool page_inflates, std::size_t max_parts);
// The same for rows given as runs (the texts of consecutive rows joined by commas): consecutive runs make
// a part, as even in size as the runs allow, so nothing is put together or cut first.
std::vector<HeldResult> held_runs(const std::vector<std::string>& runs, bool page_inflates, std::size_t max_parts);

// A one-time ticket: 32 random hex digits.
std::string random_ticket();

// Values held under one-time tickets (random_ticket), at most `max` at once: holding one more drops the
// one held longest. Main thread only.
template <typename T>
class OneTimeHeld {
 public:
  explicit OneTimeHeld(std::size_t max) : max_(max) {}
  // Holds `value` and answers its ticket.
  std::string hold(T value) {
    while (held_.size() >= max_) {
      auto oldest = held_.begin();
      for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->second.first < oldest->second.first) oldest = it;
      held_.erase(oldest);
    }
    std::string id = random_ticket();
    held_[id] = {++serial_, std::move(value)};
    return id;
  }
  // The value of `ticket`, still held; nothing for an unknown or used ticket.
  T* find(const std::string& ticket) {
    const auto it = held_.find(ticket);
    return it == held_.end() ? nullptr : &it->second.second;
  }
  const T* find(const std::string& ticket) const { return const_cast<OneTimeHeld*>(this)->find(ticket); }
  // The value of `ticket`, removed; nothing for an unknown or used ticket.
  std::optional<T> take(const std::string& ticket) {
    const auto it = held_.find(ticket);
    if (it == held_.end()) return std::nullopt;
    T value = std::move(it->second.second);
    held_.erase(it);
    return value;
  }
  void erase(const std::string& ticket) { held_.erase(ticket); }
  void clear() { held_.clear(); }
  std::size_t size() const { return held_.size(); }

 private:
  std::size_t max_;
  std::map<std::string, std::pair<unsigned long long, T>> held_;  // ticket -> (serial, value)
  unsigned long long serial_ = 0;
};

// Large results waiting to be fetched once; cleared when the page reloads.
class Tickets : public OneTimeHeld<HeldResult> {
 public:
  Tickets() : OneTimeHeld(kMaxTickets) {}
};

}  // namespace norvane
