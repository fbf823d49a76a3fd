// The command channel's dispatcher: named commands with JSON arguments, answered with a JSON result or an
// error text. Synchronous commands run on the calling (main) thread; asynchronous ones on a bounded worker
// pool, their replies delivered back through the main thread.
//
// Errors: a command body returns a vesko::Result; its error text is what the page's promise rejects
// with. The one exception a body may let out is the CommandError that the Args helpers throw for a
// missing or mistyped argument (so a body reads its arguments in one line each); the dispatcher catches
// it, and any other exception, at its boundary and answers with its text. Nothing else in the native
// code throws for an ordinary failure. A Reply is the channel's own answer form (ok, value, error), the
// boundary where a Result becomes what the page receives.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "core/long_params.h"

namespace norvane {

using json = nlohmann::json;
// Command results keep the order in which their body built them: objects built as maps (nlohmann::json)
// arrive with sorted keys, records with declared fields (nlohmann::ordered_json) in their declared order.
using ordered_json = nlohmann::ordered_json;

// Thrown by the Args helpers for an argument the command cannot use; caught by the dispatcher, which
// answers with its text.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Argument extraction with the channel's error texts.
class Args {
 public:
  Args(const std::string& cmd, const json& obj, const LongParams* longs = nullptr)
      : cmd_(cmd), obj_(obj), longs_(longs) {}
  const std::string& command() const { return cmd_; }
  const json& raw() const { return obj_; }
  // A batch's long parameter texts that are not in raw() (null there), for this call only; or nothing.
  const LongParams* long_params() const { return longs_; }
  bool has(const char* key) const;

  std::string str(const char* key) const;                  // required text
  std::optional<std::string> opt_str(const char* key) const;  // text, or nothing when missing or null
  const json& array(const char* key) const;                // required array
  std::uint64_t u64(const char* key) const;                // required unsigned integer
  const json& any(const char* key) const;                  // required, any JSON value (null allowed)

  [[noreturn]] void invalid(const char* key, const std::string& why) const;
  [[noreturn]] void missing(const char* key) const;

 private:
  const std::string& cmd_;
  const json& obj_;
  const LongParams* longs_;
};

// A JSON value's kind in the words of the channel's mismatch texts ("a string", "integer `5`", ...).
std::string describe_json(const json& v);

class Dispatcher {
 public:
  using Body = std::function<vesko::Result<ordered_json>(const Args&)>;
  // A body that answers with its result already written as JSON text (large results skip building a
  // JSON tree and dumping it again).
  using TextBody = std::function<vesko::Result<std::string>(const Args&)>;
  // ok: `value` is the result; otherwise `error` is the error text.
  using Reply = std::function<void(bool ok, const ordered_json& value, const std::string& error)>;
  // ok: `value_text` is the result as compact JSON text (the reply's own, to keep); otherwise `error` is
  // the error text.
  using TextReply = std::function<void(bool ok, std::string value_text, const std::string& error)>;
  using Poster = std::function<void(std::function<void()>)>;
  // Asked on a worker right before a queued asynchronous call starts; false means nobody waits for its
  // answer any more (the page that asked has reloaded), so the body is skipped.
  using Wanted = std::function<bool()>;

  // `post_main` delivers a function to the main thread; `pool_threads` bounds the worker pool.
  explicit Dispatcher(Poster post_main = nullptr, std::size_t pool_threads = 4);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void set_poster(Poster post_main);

  void add(const std::string& name, Body body);  // runs on the main thread
  // Runs on the worker pool. With `max_running` > 0, at most that many calls of this command run at once;
  // further calls wait in the queue without holding a worker, so other commands keep their threads.
  void add_async(const std::string& name, Body body, std::size_t max_running = 0);
  void add_text(const std::string& name, TextBody body);  // runs on the main thread
  bool has(const std::string& name) const;

  // Runs the command `name` with the arguments in `args_text` (JSON; empty means {}). Called on the main
  // thread; `reply` is called exactly once, on the main thread (synchronously for main-thread commands),
  // unless the dispatcher has been shut down before an asynchronous answer could be delivered.
  void invoke_handler(const std::string& name, const std::string& args_text, Reply reply,
                      Wanted wanted = nullptr);
  // `args` is taken by value: a caller that moves it in (a page's write can carry tens of MB) costs no copy.
  // `longs`, texts of the arguments left where the caller read them, reaches a main-thread body as they
  // are; any other body gets them copied into its arguments.
  void invoke_handler(const std::string& name, json args, Reply reply, Wanted wanted = nullptr,
                      const LongParams* longs = nullptr);
  // The same, answering with the result as JSON text (what the page channel sends on).
  void invoke_handler_text(const std::string& name, json args, TextReply reply, Wanted wanted = nullptr,
                           const LongParams* longs = nullptr);

  // Blocks until the worker pool has no queued or running task (tests).
  void drain();

  // End of the program: queued calls are dropped, running ones are asked to stop (`stopping()`), the
  // workers are joined, and no answer is delivered any more. Idempotent; the destructor calls it.
  void shutdown();
  // True once shutdown has begun; long bodies poll it to end early. Any thread.
  bool stopping() const { return stopping_.load(); }

 private:
  struct Entry {
    Body body;
    TextBody text_body;
    bool async = false;
    std::size_t max_running = 0;
    std::size_t running = 0;  // guarded by mu_
  };
  struct Task {
    Entry* entry;
    std::function<void()> run;
  };
  void worker();
  void start_pool_locked();
  bool runnable_locked(const Task& t) const;

  std::map<std::string, Entry> commands_;
  Poster post_;
  std::size_t pool_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace norvane
