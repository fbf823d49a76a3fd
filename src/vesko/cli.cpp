/*
 * Turns one command line into at most one request to the local service and prints the answer as
 * text or JSON. `run_cli` picks the command by its first argument and passes the rest to a `cmd_`
 * function, whose return value becomes the exit code. The service commands check their arguments
 * first, then obtain a handshake from `ensure_service` and build a `ServiceClient` from it, so a
 * usage mistake never gets as far as the service. Results go to standard output through `out`,
 * failures to standard error through `die`.
 */
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/utf8.h"
#include "common/version.h"
#include "common/wire.h"
#include "mcp.h"
#include "service.h"

namespace vesko::client {

namespace {

// Each row pairs the member name in the service's JSON with the label shown to the user; the row
// order is the order of printing.
const char* const kFieldKeys[3][2] = {{"definition", "定义"}, {"plain", "通俗解释"}, {"example", "例子"}};

const char* const kExplainUsage =
    "用法：vesko explain <文字|-> [--mode auto|term|passage] [--lang zh|en] [--no-cloud] [--json]";
const char* const kSaveUsage = "用法：vesko save --term <词> [--fields '<json>'] [--lang zh]";
const char* const kNoService = "Vesko 服务没起来";

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Flushes standard output first, so that on a shared terminal the error appears after the text
// already printed. Returns 1 to let callers write `return die(...)`.
int die(const std::string& message) {
  std::fflush(stdout);
  const std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

void print_json(const json& j) { out(pretty(j) + "\n"); }

// A lone "-" is not an option, since it stands for standard input in `explain`.
bool is_option(const std::string& arg) { return arg.size() >= 2 && arg.compare(0, 2, "--") == 0; }

bool blank(const std::string& s) { return utf8::trim(s).empty(); }

// Standard input to its end; input that is not UTF-8 counts as empty, a read failure as the end.
std::string read_stdin() {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    // A read interrupted by a signal is tried again rather than taken for the end of the input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Validity is judged on the whole input, because a multi-byte character may be split between two
  // reads.
  return utf8::valid(data) ? data : std::string();
}

// The three labelled fields of an answer that hold text worth showing.
template <typename Fn>
void each_field(const json& answer, Fn&& fn) {
  for (const auto& row : kFieldKeys) {
    const auto value = string_member(answer, row[0]);
    if (value && !blank(*value)) fn(row[1], *value);
  }
}

int cmd_health() {
  const auto hs = ensure_service();
  if (!hs) return die("Vesko 服务没起来（找不到可执行文件，或启动失败）");
  const auto answer = ServiceClient(*hs).health();
  if (!answer) return die(answer.error());
  print_json(*answer);
  return 0;
}

// The first argument without leading dashes is the word and `--json` may stand on either side of
// it; further words and unknown options are ignored. `lookup a b --json` looks up "a".
int cmd_lookup(const std::vector<std::string>& rest) {
  std::optional<std::string> word;
  bool as_json = false;
  for (const auto& arg : rest) {
    if (arg == "--json") as_json = true;
    if (!word && !is_option(arg)) word = arg;
  }
  if (!word) return die("用法：vesko lookup <词>");
  const auto hs = ensure_service();
  if (!hs) return die(kNoService);
  const auto result = ServiceClient(*hs).lookup(*word);
  if (!result) return die(result.error());
  const json& answer = *result;
  if (as_json) {
    print_json(answer);
    return 0;
  }
  // A word that is not in the dictionary is a normal outcome and still exits with 0.
  if (is_true(answer, "hit")) {
    out(string_member(answer, "term").value_or(*word) + "\n");
    each_field(answer, [](const char* label, const std::string& value) { out(std::string(label) + "：" + value + "\n"); });
  } else {
    out("词库里没有「" + *word + "」\n");
  }
  return 0;
}

// Parses the options by hand, then sends one request. Text on the command line is the first
// argument not recognised as an option, so a phrase of several words has to be quoted.
int cmd_explain(const std::vector<std::string>& rest) {
  std::optional<std::string> text;
  bool from_stdin = false;
  std::string mode = "auto";
  std::string lang = "zh";
  bool allow_cloud = true;
  bool as_json = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    // "-" wins over a text argument wherever it stands: `explain foo -` reads standard input and
    // drops "foo".
    if (arg == "-") {
      from_stdin = true;
      text = "-";
    } else if (arg == "--mode" || arg == "--lang") {
      // An option at the very end has no value to take; parsing stops and the default stays.
      if (i + 1 >= rest.size()) break;
      (arg == "--mode" ? mode : lang) = rest[++i];
    } else if (arg == "--json") {
      as_json = true;
    } else if (arg == "--no-cloud") {
      allow_cloud = false;
    } else if (!text) {
      text = arg;
    }
  }
  ExplainCall call;
  // Trimming comes before the cut, so leading white space does not use up the limit. The limit
  // counts code points, which keeps a multi-byte character from being cut in half.
  call.text = utf8::cut_code_points(utf8::trim(from_stdin ? read_stdin() : text.value_or(std::string())),
                                    wire::kTextLimit);
  if (call.text.empty()) return die(kExplainUsage);
  call.mode = mode;
  call.lang = lang;
  call.allow_cloud = allow_cloud;

  const auto hs = ensure_service();
  if (!hs) return die(kNoService);
  const auto result = ServiceClient(*hs).explain(call);
  if (!result) return die(result.error());
  const json& answer = *result;
  // The raw answer is printed before `ok` is looked at, so with `--json` a refusal by the service
  // also exits with 0 and a script has to read `ok` itself.
  if (as_json) {
    print_json(answer);
    return 0;
  }
  // A request can succeed in transport and still be refused; the service's own message is
  // preferred to the general one.
  if (!is_true(answer, "ok")) return die(string_member(answer, "message").value_or("解释失败"));
  out(string_member(answer, "term").value_or("") + "（" + string_member(answer, "source").value_or("") + "）\n");
  each_field(answer, [](const char* label, const std::string& value) { out("\n" + std::string(label) + "：" + value + "\n"); });
  return 0;
}

// Each option takes the argument after it, and a repeated option overrides the earlier one.
// Arguments that match no option are skipped.
int cmd_save(const std::vector<std::string>& rest) {
  SaveCall call;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    const bool has_next = i + 1 < rest.size();
    if (arg == "--term") {
      call.term = has_next ? rest[++i] : std::string();
    } else if (arg == "--lang") {
      if (has_next) call.lang = rest[++i];
    } else if (arg == "--fields") {
      if (has_next) {
        auto parsed = parse_lenient(rest[++i]);
        // Text that cannot be parsed counts as an empty set of fields, and the term is still
        // saved.
        call.fields = parsed ? std::move(*parsed) : json::object();
      }
    }
  }
  // Also catches `--term` given last without a value, which leaves the term empty.
  if (blank(call.term)) return die(kSaveUsage);
  const auto hs = ensure_service();
  if (!hs) return die(kNoService);
  const auto result = ServiceClient(*hs).save(call);
  if (!result) return die(result.error());
  const json& answer = *result;
  if (!is_true(answer, "ok")) return die(string_member(answer, "message").value_or("保存失败"));
  out("已存入 Vesko：" + call.term + "（id " + string_member(answer, "id").value_or("") + "）\n");
  return 0;
}

int cmd_service() {
  const auto exe = find_main_exe();
  if (!exe) return die("找不到 Vesko 主程序");
  // Text still buffered here is written out before the service starts using the console.
  std::fflush(stdout);
  if (const auto started = start_service_on_console(*exe); !started) return die("启动失败：" + started.error());
  out("已启动 Vesko 无界面服务\n");
  return 0;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& usage_text() {
  static const std::string text =
      std::string("vesko ") + build_version().text + " —— Vesko 的命令行客户端（能力来自 Vesko 运行时的本地服务）\n"
      "\n"
      "用法：\n"
      "  vesko health                       看服务状态（版本/协议/词条数）\n"
      "  vesko lookup <词> [--json]          只查本地词库（命中即 0 token）\n"
      "  vesko explain <文字|-> [选项]        让 Vesko 解释（词/句/段落；- 表示从 stdin 读）\n"
      "        --mode auto|term|passage      默认 auto\n"
      "        --lang zh|en                  默认 zh\n"
      "        --no-cloud                    只查词库，不调模型\n"
      "        --json                        输出原始 JSON\n"
      "  vesko save --term <词> [--fields '<json>'] [--lang zh]\n"
      "  vesko service                      前台跑无界面服务（一般不用手敲）\n"
      "  vesko mcp                          以 MCP 服务器（stdio）运行，供 agent 调用\n"
      "  vesko version\n"
      "\n"
      "示例：\n"
      "  vesko explain \"向量数据库\"\n"
      "  echo 一些文字 | vesko explain - --lang en --json\n"
      "  vesko save --term RAG --fields '{\"定义\":\"检索增强生成\"}'\n"
      "\n";
  return text;
}

int run_cli(const std::vector<std::string>& args) {
  if (args.empty()) {
    out(usage_text());
    return 0;
  }
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    out(usage_text());
    return 0;
  }
  if (cmd == "version" || cmd == "--version" || cmd == "-V") {
    out(std::string("vesko ") + build_version().text + "\n");
    return 0;
  }
  if (cmd == "health") return cmd_health();
  if (cmd == "lookup") return cmd_lookup(rest);
  if (cmd == "explain") return cmd_explain(rest);
  if (cmd == "save") return cmd_save(rest);
  if (cmd == "service") return cmd_service();
  // The server reads and writes descriptors 0 and 1 directly, past the stdio buffer. Nothing may
  // be printed with `out` on this path, or it would mix with the protocol lines.
  if (cmd == "mcp") return run_mcp(0, 1);
  // The complaint goes to standard error and the usage to standard output; 2 sets this case apart
  // from the 1 of `die`.
  const std::string line = "未知命令：" + cmd + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  out(usage_text());
  return 2;
}

}  // namespace vesko::client
