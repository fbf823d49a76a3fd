#include "dispatcher.h"

#include "common/json.h"
#include "common/log.h"

namespace norvane {

bool Args::has(const char* key) const { return obj_.is_object() && obj_.contains(key); }

void Args::missing(const char* key) const {
  throw CommandError("command " + cmd_ + " missing required key " + key);
}

void Args::invalid(const char* key, const std::string& why) const {
  throw CommandError(std::string("invalid args `") + key + "` for command `" + cmd_ + "`: " + why);
}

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
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  invalid(key, "invalid type: " + describe_json(v) + ", expected u64");
}

Dispatcher::Dispatcher(Poster post_main, std::size_t pool_threads)
    : post_(std::move(post_main)), pool_threads_(pool_threads ? pool_threads : 1) {}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void Dispatcher::set_poster(Poster post_main) { post_ = std::move(post_main); }

void Dispatcher::add(const std::string& name, Body body) { commands_[name] = Entry{std::move(body), nullptr, false}; }
void Dispatcher::add_async(const std::string& name, Body body) {
  commands_[name] = Entry{std::move(body), nullptr, true};
}
void Dispatcher::add_text(const std::string& name, TextBody body) {
  Entry e;
  e.text_body = std::move(body);
  commands_[name] = std::move(e);
}
bool Dispatcher::has(const std::string& name) const { return commands_.count(name) != 0; }

void Dispatcher::invoke_handler_text(const std::string& name, const json& args_in, TextReply reply) {
  const auto it = commands_.find(name);
  if (it != commands_.end() && it->second.text_body) {
    const json args = args_in.is_object() ? args_in : json::object();
    try {
      Args a(name, args);
      const std::string text = it->second.text_body(a);
      reply(true, text, {});
    } catch (const std::exception& e) {
      reply(false, {}, e.what());
    } catch (...) {
      reply(false, {}, "command " + name + " failed");
    }
    return;
  }
  invoke_handler(name, args_in, [reply = std::move(reply)](bool ok, const json& v, const std::string& e) {
    reply(ok, ok ? vesko::jsonx::dump(v) : std::string(), e);
  });
}

void Dispatcher::invoke_handler(const std::string& name, const std::string& args_text, Reply reply) {
  json args = json::object();
  if (!args_text.empty()) {
    auto parsed = vesko::jsonx::parse(args_text, 256);
    if (!parsed) {
      reply(false, nullptr, "invalid args for command `" + name + "`: the arguments are not valid JSON");
      return;
    }
    args = std::move(*parsed);
  }
  invoke_handler(name, args, std::move(reply));
}

void Dispatcher::invoke_handler(const std::string& name, const json& args_in, Reply reply) {
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(false, nullptr, "Command " + name + " not found");
    return;
  }
  json args = args_in.is_object() ? args_in : json::object();
  if (it->second.text_body) {
    invoke_handler_text(name, args, [&reply](bool ok, const std::string& text, const std::string& e) {
      reply(ok, ok ? json::parse(text) : json(), e);
    });
    return;
  }
  if (!it->second.async) {
    try {
      Args a(name, args);
      json result = it->second.body(a);
      reply(true, result, {});
    } catch (const CommandError& e) {
      reply(false, nullptr, e.what());
    } catch (const std::exception& e) {
      reply(false, nullptr, e.what());
    } catch (...) {
      reply(false, nullptr, "command " + name + " failed");
    }
    return;
  }
  Body body = it->second.body;
  auto task = [this, name, args = std::move(args), body = std::move(body), reply = std::move(reply)]() mutable {
    bool ok = false;
    json value;
    std::string error;
    try {
      Args a(name, args);
      value = body(a);
      ok = true;
    } catch (const CommandError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "command " + name + " failed";
    }
    auto deliver = [reply = std::move(reply), ok, value = std::move(value), error = std::move(error)]() {
      reply(ok, value, error);
    };
    if (post_) post_(std::move(deliver));
    else deliver();
  };
  {
    std::lock_guard<std::mutex> l(mu_);
    start_pool_locked();
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Dispatcher::start_pool_locked() {
  if (!threads_.empty()) return;
  for (std::size_t i = 0; i < pool_threads_; ++i) threads_.emplace_back([this] { worker(); });
}

void Dispatcher::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    try {
      task();
    } catch (...) {
      vesko::log_error("worker task failed");
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      --busy_;
    }
    idle_cv_.notify_all();
  }
}

void Dispatcher::drain() {
  std::unique_lock<std::mutex> l(mu_);
  idle_cv_.wait(l, [&] { return queue_.empty() && busy_ == 0; });
}

}  // namespace norvane
