/*
 * Moves an upload's first part into a shared object, where a detached thread parses the text
 * before the NUL and take() collects the outcome.
 */
#include "shell/head_ahead.h"

#include <system_error>
#include <thread>
#include <utility>

#include "shell/message.h"

namespace norvane {

std::shared_ptr<HeadAhead> HeadAhead::start(std::string& first) {
  const std::size_t nul = first.find('\0');
  if (nul == std::string::npos) return nullptr;
  auto ahead = std::make_shared<HeadAhead>();
  ahead->part_ = std::move(first);
  ahead->nul_ = nul;
  try {
    // The captured shared_ptr keeps the object alive if the caller drops its own.
    std::thread([ahead] {
      // part_ is not touched by anyone else until done_ is set.
      auto head = parse_message_text(std::string_view(ahead->part_).substr(0, ahead->nul_));
      std::lock_guard<std::mutex> lock(ahead->mutex_);
      ahead->head_ = std::move(head);
      ahead->done_ = true;
      ahead->done_cv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread ran, so part_ is still whole.
    first = std::move(ahead->part_);
    return nullptr;
  }
  return ahead;
}

HeadAhead::Taken HeadAhead::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait(lock, [this] { return done_; });
  // done_ stays true, so a second call would return moved-from members at once.
  return {std::move(part_), std::move(head_)};
}

}  // namespace norvane
