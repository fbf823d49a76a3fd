// The first part of an upload, its JSON text parsed on a thread of its own while the other parts are
// still on their way, so that reading the message once it is handed over (read_message_parsed) begins
// with its long texts. The channel script posts a batch's JSON text as a part of its own, the first, and
// its worker has it before the others. Invariants:
// - from start() until take() the part is this object's own, and the thread reads only the part; what
//   the thread gives is guarded by the mutex;
// - take() waits for the thread, then answers the part as it came and what parse_message_text gave for
//   its bytes before the NUL: what reading the message would have parsed;
// - an upload dropped meanwhile (a reload, too many uploads, too long a message) only lets go of its
//   reference: the thread finishes on its own and the part is freed with its last reference.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane {

class HeadAhead {
 public:
  struct Taken {
    std::string part;
    std::optional<nlohmann::json> head;  // nothing when the text is not JSON
  };
  // Starts reading `first` ahead when it holds a NUL, taking it over; nothing (and `first` left as it
  // is) when it holds none or no thread can be had.
  static std::shared_ptr<HeadAhead> start(std::string& first);
  // Waits for the thread. Once only.
  Taken take();

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::string part_;
  std::size_t nul_ = 0;
  std::optional<nlohmann::json> head_;
};

}  // namespace norvane
