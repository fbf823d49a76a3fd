/*
 * Keeps a table of named commands and turns each call into one reply, with a result or an error
 * text. A body registered as synchronous runs at once on the calling thread; an asynchronous one
 * is wrapped in a closure, queued, and run by a worker, which hands the reply to the poster. The
 * lock mu_ guards the queue, the thread list and the running counts. The command table and the
 * poster are read without it, so registration and set_poster belong before the first asynchronous
 * call.
 */
#include "dispatcher.h"

#include "common/json.h"
#include "common/log.h"

#include <algorithm>

namespace norvane {

// Arguments that are not an object have no keys, so any() then reports a missing key.
bool Args::has(const char* key) const { return obj_.is_object() && obj_.contains(key); }

void Args::missing(const char* key) const {
  throw CommandError("command " + cmd_ + " missing required key " + key);
}

void Args::invalid(const char* key, const std::string& why) const {
  throw CommandError(std::string("invalid args `") + key + "` for command `" + cmd_ + "`: " + why);
}

// Strings are dumped as JSON, so quotes and control characters arrive escaped. For the number 5,
// str() builds "invalid type: integer `5`, expected a string".
std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + vesko::jsonx::dump(v) + "`";
    case json::value_t::string: return "string " + vesko::jsonx::dump(v);
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

// A key holding null counts as present here. The reference points into the call's own arguments
// and must not outlive the call.
const json& Args::any(const char* key) const {
  if (!has(key)) missing(key);
  return obj_.at(key);
}

std::string Args::str(const char* key) const {
  const json& v = any(key);
  if (!v.is_string()) invalid(key, "invalid type: " + describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_str(const char* key) const {
  if (!has(key) || obj_.at(key).is_null()) return std::nullopt;
  const json& v = obj_.at(key);
  if (!v.is_string()) invalid(key, "invalid type: " + describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

const json& Args::array(const char* key) const {
  const json& v = any(key);
  if (!v.is_array()) invalid(key, "invalid type: " + describe_json(v) + ", expected a sequence");
  return v;
}

std::uint64_t Args::u64(const char* key) const {
  const json& v = any(key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A non-negative number can still be stored as signed, for instance when the arguments were
  // built in C++ from an int. So a signed 7 passes, while -1 and 7.0 are refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  invalid(key, "invalid type: " + describe_json(v) + ", expected u64");
}

Dispatcher::Dispatcher(Poster post_main, std::size_t pool_threads)
    : post_(std::move(post_main)), pool_threads_(pool_threads ? pool_threads : 1) {}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::set_poster(Poster post_main) { post_ = std::move(post_main); }

// Registering a name again replaces its body and mode in the same Entry, so the other kind of body
// has to be cleared.
void Dispatcher::add(const std::string& name, Body body) {
  Entry& e = commands_[name];
  e.body = std::move(body);
  e.text_body = nullptr;
  e.async = false;
  e.max_running = 0;
}

void Dispatcher::add_async(const std::string& name, Body body, std::size_t max_running) {
  Entry& e = commands_[name];
  e.body = std::move(body);
  e.text_body = nullptr;
  e.async = true;
  e.max_running = max_running;
}

void Dispatcher::add_text(const std::string& name, TextBody body) {
  Entry& e = commands_[name];
  e.body = nullptr;
  e.text_body = std::move(body);
  e.async = false;
  e.max_running = 0;
}

bool Dispatcher::has(const std::string& name) const { return commands_.count(name) != 0; }

void Dispatcher::invoke_handler_text(const std::string& name, json args, TextReply reply, Wanted wanted,
                                     const LongParams* longs) {
  const auto it = commands_.find(name);
  if (it != commands_.end() && it->second.text_body) {
    if (!args.is_object()) args = json::object();
    // Args gets no long texts here, so they must be in the arguments before the body reads them.
    if (longs) longs->copy_into(args);
    try {
      Args a(name, args);
      vesko::Result<std::string> text = it->second.text_body(a);
      if (text) reply(true, std::move(*text), {});
      else reply(false, {}, text.error());
    } catch (const std::exception& e) {
      reply(false, {}, e.what());
    } catch (...) {
      reply(false, {}, "command " + name + " failed");
    }
    return;
  }
  // Unknown names also take this route and get their "not found" text there.
  invoke_handler(
      name, std::move(args),
      [reply = std::move(reply)](bool ok, const ordered_json& v, const std::string& e) {
        reply(ok, ok ? vesko::jsonx::dump(v) : std::string(), e);
      },
      std::move(wanted), longs);
}

void Dispatcher::invoke_handler(const std::string& name, const std::string& args_text, Reply reply,
                                Wanted wanted) {
  json args = json::object();
  if (!args_text.empty()) {
    auto parsed = vesko::jsonx::parse(args_text, 256);
    if (!parsed) {
      reply(false, nullptr, "invalid args for command `" + name + "`: the arguments are not valid JSON");
      return;
    }
    args = std::move(*parsed);
  }
  invoke_handler(name, std::move(args), std::move(reply), std::move(wanted));
}

void Dispatcher::invoke_handler(const std::string& name, json args, Reply reply, Wanted wanted,
                                const LongParams* longs) {
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(false, nullptr, "Command " + name + " not found");
    return;
  }
  if (!args.is_object()) args = json::object();
  // A queued call can outlive the caller's texts, so it needs its own copy. Clearing the pointer
  // keeps the text path below from copying a second time.
  if (longs && (it->second.text_body || it->second.async)) {
    longs->copy_into(args);
    longs = nullptr;
  }
  if (it->second.text_body) {
    // Capturing reply by reference is sound because a text body answers before invoke_handler_text
    // returns. Parsing into ordered_json keeps the key order the body wrote.
    invoke_handler_text(name, std::move(args), [&reply](bool ok, const std::string& text, const std::string& e) {
      reply(ok, ok ? ordered_json::parse(text) : ordered_json(), e);
    });
    return;
  }
  if (!it->second.async) {
    try {
      Args a(name, args, longs);
      const vesko::Result<ordered_json> result = it->second.body(a);
      if (result) reply(true, *result, {});
      else reply(false, nullptr, result.error());
    } catch (const std::exception& e) {
      reply(false, nullptr, e.what());
    } catch (...) {
      reply(false, nullptr, "command " + name + " failed");
    }
    return;
  }
  // The pointer stays good while the call is queued: a std::map does not move its nodes on
  // insertion, and no command is ever erased.
  Entry* entry = &it->second;
  auto run = [this, name, entry, args = std::move(args), reply = std::move(reply),
              wanted = std::move(wanted)]() mutable {
    bool ok = false;
    ordered_json value;
    std::string error;
    // Asked only now, since the call may have waited long in the queue. A dropped call still gets
    // an error reply.
    if (wanted && !wanted()) {
      error = "command " + name + " dropped: the page that called it has gone";
    } else {
      try {
        Args a(name, args);
        vesko::Result<ordered_json> result = entry->body(a);
        ok = result.ok();
        if (ok) value = std::move(*result);
        else error = result.error();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "command " + name + " failed";
      }
    }
    if (stopping_) return;  // nobody is left to answer
    auto deliver = [reply = std::move(reply), ok, value = std::move(value), error = std::move(error)]() {
      reply(ok, value, error);
    };
    // Without a poster the reply runs right here, on the worker thread.
    if (post_) post_(std::move(deliver));
    else deliver();
  };
  {
    std::lock_guard<std::mutex> l(mu_);
    // Checked under the lock so that no pool is started after shutdown has taken the threads away.
    // The call then ends without a reply.
    if (stopping_) return;
    start_pool_locked();
    queue_.push_back(Task{entry, std::move(run)});
  }
  cv_.notify_one();
}

void Dispatcher::start_pool_locked() {
  // The pool starts with the first asynchronous call; a non-empty list means it is already
  // running. The caller holds mu_.
  if (!threads_.empty()) return;
  for (std::size_t i = 0; i < pool_threads_; ++i) threads_.emplace_back([this] { worker(); });
}

// With a limit of 1 and the queue A, A, B, one worker takes the first A, the next skips the second
// A and takes B, and the second A starts once the first has finished.
bool Dispatcher::runnable_locked(const Task& t) const {
  return t.entry->max_running == 0 || t.entry->running < t.entry->max_running;
}

void Dispatcher::worker() {
  for (;;) {
    Task task{nullptr, nullptr};
    {
      std::unique_lock<std::mutex> l(mu_);
      auto next = queue_.end();
      cv_.wait(l, [&] {
        if (stopping_) return true;
        // Searched afresh at every wake-up, because pushes and erases invalidate deque iterators.
        // The lock is held from this search to the erase, so the iterator found is still valid
        // there.
        next = std::find_if(queue_.begin(), queue_.end(), [&](const Task& t) { return runnable_locked(t); });
        return next != queue_.end();
      });
      // Must come before next is used: on a stop it may be the end iterator.
      if (stopping_) return;
      task = std::move(*next);
      queue_.erase(next);
      // Counted under the same lock as the choice, so two workers cannot both take a command's
      // last free place.
      ++task.entry->running;
      ++busy_;
    }
    try {
      task.run();
    } catch (...) {
      vesko::log_error("worker task failed");
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      --task.entry->running;
      --busy_;
      task.run = nullptr;  // the call's captures go while the count is still exact
    }
    // A call that waited for this command's limit may start now.
    cv_.notify_all();
    idle_cv_.notify_all();
  }
}

// Replies already handed to the poster may still be waiting to run when this returns.
void Dispatcher::drain() {
  std::unique_lock<std::mutex> l(mu_);
  idle_cv_.wait(l, [&] { return (queue_.empty() || stopping_) && busy_ == 0; });
}

// The threads are swapped out under the lock, so a second call finds none to join. Joining happens
// outside it, because a worker needs mu_ to finish its task. Never call this from a command body
// on a worker, which would join itself.
void Dispatcher::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  // Idle workers sleep until notified and would otherwise never see the stop, leaving the joins
  // below to hang.
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  idle_cv_.notify_all();
}

}  // namespace norvane
