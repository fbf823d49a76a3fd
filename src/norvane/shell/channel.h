// The page's side of the command channel: the script that defines window.__NORVANE__ before any page
// script runs, the reply text that its promises read, and the one-time tickets of large results.
#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane {

// Messages go to the native side as JSON text; replies come back as JSON text {ok, value | error}, or
// {ok, ticket, deflate} for a large result, which the script fetches as the body of norvane://localhost/
// + kTicketPath + the ticket (raw DEFLATE when `deflate` is true, inflated with DecompressionStream) and
// parses with Response.json(). A page whose engine can inflate says so with `z` in its messages. Events
// arrive through a private function that takes the payload as a JSON text argument.
extern const char* const kChannelScript;

// Where the page fetches a large result; answered ahead of the page files.
#define NORVANE_TICKET_PATH "/__channel/result/"
constexpr const char* kTicketPath = NORVANE_TICKET_PATH;
// Results at least this long (bytes of JSON text) cross as a ticket rather than as one string argument.
constexpr std::size_t kTicketThreshold = 256 * 1024;
// Unclaimed results held at most; a new one beyond this frees the oldest.
constexpr std::size_t kMaxTickets = 8;

// A db_batch whose statements repeat SQL texts is sent with each text once: `sqls` holds the texts and
// each statement's first element is the index of its text. Puts the texts back in place, so the command
// sees the call the page made; false (the message is refused) when an index names no text.
bool expand_batch_texts(nlohmann::json& args, const nlohmann::json& sqls);

// The reply as the page's channel reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(bool ok, const std::string& value_text, const std::string& error);
// The reply of a result held under a ticket: {"ok":true,"ticket":"...","deflate":true|false}.
std::string ticket_reply(const std::string& ticket, bool deflated);

// A result as it waits for the page: its JSON text, or that text as raw DEFLATE.
struct HeldResult {
  std::string body;
  bool deflated = false;
};

// The form a large result of `text` waits in: raw DEFLATE when the page can inflate it (and compressing
// worked), else the text itself.
HeldResult held_form(std::string text, bool page_inflates);

// Large results waiting to be fetched once. Main thread only; cleared when the page reloads.
class Tickets {
 public:
  // Holds `result` and answers its ticket: 32 random hex digits.
  std::string hold(HeldResult result);
  // The result of `ticket`, removed; nothing for an unknown or used ticket.
  std::optional<HeldResult> take(const std::string& ticket);
  void clear();
  std::size_t size() const { return held_.size(); }

 private:
  std::map<std::string, std::pair<unsigned long long, HeldResult>> held_;  // ticket -> (serial, result)
  unsigned long long serial_ = 0;
};

}  // namespace norvane
