/*
 * Serves the dictionary to an agent as MCP tools, with one JSON-RPC message per line in each
 * direction. `run_mcp` cuts the input into lines, `handle_message` turns a line into a reply or
 * into nothing, and `call_tool` carries out a `tools/call` through the local service. Messages are
 * handled one after another, so replies leave in the order of the requests and a slow call holds
 * up those behind it. No conversation state is kept: `initialize` is not required before the other
 * methods.
 */
#include "mcp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "common/utf8.h"
#include "common/version.h"
#include "common/wire.h"
#include "service.h"

namespace vesko::client {

namespace {

json string_prop(const char* description) { return json{{"type", "string"}, {"description", description}}; }

const std::string& text_description() {
  static const std::string d = "Text to explain (max " + std::to_string(wire::kTextLimit) + " chars)";
  return d;
}

// The names and argument keys here must match what `call_tool` reads, because the schemas are only
// announced to the agent and not enforced. The list is built once, on first use. An argument-less
// tool needs `json::object()`, as empty braces would give null instead of an empty object.
const json& tool_list() {
  static const json tools = json::array({
      json{{"name", "vesko_explain"},
           {"description",
            "Explain a word, sentence or paragraph using the local Vesko dictionary first (0 tokens on hit), "
            "falling back to the model."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"text", string_prop(text_description().c_str())},
               {"mode", {{"type", "string"}, {"enum", {"auto", "term", "passage"}}, {"description", "Default auto"}}},
               {"lang",
                {{"type", "string"}, {"enum", {"zh", "en"}}, {"description", "Explanation language, default zh"}}},
               {"allow_cloud",
                {{"type", "boolean"}, {"description", "Allow model calls when the term is not in the dictionary"}}}}},
             {"required", {"text"}}}}},
      json{{"name", "vesko_lookup"},
           {"description", "Look up a term in the local Vesko dictionary only. Never calls a model."},
           {"inputSchema",
            {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}}}},
      json{{"name", "vesko_save"},
           {"description", "Save a term with its fields into the local Vesko dictionary."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"term", {{"type", "string"}}},
               {"fields", {{"type", "object"}, {"description", "Field map, e.g. {\"定义\": \"...\", \"通俗解释\": \"...\"}"}}},
               {"lang", {{"type", "string"}, {"enum", {"zh", "en"}}}}}},
             {"required", {"term"}}}}},
      json{{"name", "vesko_status"},
           {"description",
            "Report whether Vesko's local service is reachable, its version and how many terms the dictionary holds."},
           {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}},
  });
  return tools;
}

// Wraps a text as MCP expects it: {"content":[{"type":"text","text":"..."}],"isError":false}.
// Failures of a tool travel this way too, inside a normal `result`, so that the model can read
// them.
json tool_result(const std::string& text, bool is_error) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

// A member of the arguments when they are an object holding it.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A member of the wrong type is treated like a missing one: "lang": 5 gives the fallback.
std::string string_or(const json& args, const char* key, const char* fallback) {
  const json* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// Missing or ill-typed parameters leave the name empty and end as an unknown tool. The service is
// sought before the name is examined, so when it cannot be reached that error comes first, even
// for an unknown name.
json call_tool(const json& params) {
  std::string name;
  json args = json::object();
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (const auto it = params.find("arguments"); it != params.end()) args = *it;
  }
  const std::string text = utf8::trim(string_or(args, "text", ""));
  const std::string lang = string_or(args, "lang", "zh");

  const auto hs = ensure_service();
  if (!hs) return tool_result("Vesko service is not available", true);
  const ServiceClient service(*hs);

  // A placeholder that each known tool below replaces; the `else` branch returns before it could
  // be read.
  Result<json> answer = fail("");
  if (name == "vesko_explain") {
    const json* cloud = member(args, "allow_cloud");
    ExplainCall call;
    call.text = text;
    call.mode = string_or(args, "mode", "auto");
    call.lang = lang;
    // Anything but a boolean counts as permission, matching the default of the command line.
    call.allow_cloud = cloud && cloud->is_boolean() ? cloud->get<bool>() : true;
    answer = service.explain(call);
  } else if (name == "vesko_lookup") {
    answer = service.lookup(text);
  } else if (name == "vesko_save") {
    const json* fields = member(args, "fields");
    SaveCall call;
    call.term = string_or(args, "term", "");
    call.fields = fields ? *fields : json::object();
    call.lang = lang;
    answer = service.save(call);
  } else if (name == "vesko_status") {
    answer = service.health();
  } else {
    return tool_result("unknown tool: " + name, true);
  }
  if (!answer) return tool_result(answer.error(), true);
  // An answer whose `ok` is not true is flagged as an error, yet its full JSON is passed on, so
  // the reason is kept.
  return tool_result(pretty(*answer), !is_true(*answer, "ok"));
}

// A pipe may accept only part of the data: if 60 of 100 bytes are taken, the next round goes on
// from byte 60.
void write_all(int fd, const std::string& data) {
  for (std::size_t off = 0; off < data.size();) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader that has gone away is not reported
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Returns nothing for a blank line, for text that is not a JSON object and for a message without
// `id`. The last is a notification, which JSON-RPC forbids answering.
std::optional<json> handle_message(const std::string& raw) {
  const std::string line = utf8::trim(raw);
  if (line.empty()) return std::nullopt;
  const auto msg = parse_lenient(line);
  if (!msg || !msg->is_object()) return std::nullopt;
  const auto id = msg->find("id");
  if (id == msg->end()) return std::nullopt;

  std::string method;
  if (const auto it = msg->find("method"); it != msg->end() && it->is_string()) method = it->get<std::string>();

  // The `id` is echoed with its type unchanged, since the client matches replies to requests by
  // it.
  json reply{{"jsonrpc", "2.0"}, {"id", *id}};
  if (method == "initialize") {
    reply["result"] = json{{"protocolVersion", kProtocolVersion},
                           {"capabilities", {{"tools", json::object()}}},
                           {"serverInfo", {{"name", "vesko"}, {"version", build_version().text}}}};
  } else if (method == "ping") {
    reply["result"] = json::object();
  } else if (method == "tools/list") {
    reply["result"] = json{{"tools", tool_list()}};
  } else if (method == "tools/call") {
    const auto params = msg->find("params");
    // Absent `params` are passed as null, which `call_tool` accepts.
    reply["result"] = call_tool(params == msg->end() ? json() : *params);
  } else {
    // -32601 is JSON-RPC's code for an unknown method. A message whose `method` is missing or not
    // a string ends here as well.
    reply["error"] = json{{"code", -32601}, {"message", "method not found: " + method}};
  }
  return reply;
}

// Collects bytes in `pending` until a line feed completes a line. One read may bring several lines
// or only a piece of one. The end of the input and a read error both finish the loop, with 0 as
// the result.
int run_mcp(int in_fd, int out_fd) {
  std::string pending;    // bytes of the line being read
  bool skipping = false;  // the current line grew beyond the limit and is being dropped
  char buf[65536];
  bool at_end = false;
  while (!at_end) {
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end = true;
      // An overlong line cut off by the end of the input is dropped, not handled as a message.
      if (skipping || pending.empty()) break;
      pending += '\n';  // the last line may lack its line feed
    } else {
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // This line feed ends the dropped line; what follows it is read normally again.
      if (skipping) {
        skipping = false;
        continue;
      }
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!utf8::valid(line)) return 0;  // an unreadable line ends the input
      if (auto reply = handle_message(line)) write_all(out_fd, compact(*reply) + "\n");
    }
    // Finished lines are removed in one go after the loop, leaving only the unfinished rest.
    pending.erase(0, start);
    // Bounds the memory an endless line can take. The bytes so far are discarded, and `skipping`
    // makes the loop above ignore the remainder up to its line feed, so the tail is not mistaken
    // for a message.
    if (pending.size() > kMaxLineBytes) {
      skipping = true;
      pending.clear();
    }
  }
  return 0;
}

}  // namespace vesko::client
