// The Stowra bridge through the real dispatcher on a fake installation in a scratch home: the probe's
// outcomes and key order, where things are looked for, the exported file and its reply, the failures of
// the export, and rag_open. The process list and the clock are the fake system's; files are real.
#include <gtest/gtest.h>

#include "rag/stowra.h"
#include "support.h"

using namespace rag_test;
using nlohmann::json;
using norvane::rag::ProcessInfo;

namespace {

// Fixture for a scratch installation. SetUp fixes the folder paths and points the fake environment
// at them, the helpers write the configuration, vault and process list, and probe and
// export_article send a command through the dispatcher. The host's functions read `sys` through a
// pointer, so a change to its environment, processes or clock takes effect on the next call, even
// for a Commands built earlier.
class Stowra : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeSystem sys;
  std::string home, appdata, local, programs, vault;

  // Only the home folder is created. The other paths stay missing until a test writes to them, so
  // each test starts with nothing installed.
  void SetUp() override {
    home = tmp / "home";
    appdata = tmp / "roaming";
    local = tmp / "local";
    programs = tmp / "programs";
    vault = tmp / "vault";
    fs::create_directories(home);
    sys.env = {{"HOME", home}, {"APPDATA", appdata}, {"LOCALAPPDATA", local}, {"ProgramFiles", programs}};
  }

  // Holds only while APPDATA is set to `appdata`; a test that replaces the environment has to
  // write its configuration by its own path.
  std::string config_path() const { return appdata + "/stowra/config.json"; }
  void config(const std::string& text) { write_file(config_path(), text); }
  // The vault folder is made first because a vault path that names no folder is reported as
  // not_ready. The extra theme key shows that unrelated settings do no harm.
  void ready_config(bool auto_ingest = true) {
    fs::create_directories(vault);
    config(json{{"vault_path", vault}, {"auto_ingest", auto_ingest}, {"theme", "dark"}}.dump());
  }
  std::string inbox() const { return vault + "/_inbox_mcp/Vesko"; }
  // The bash entry comes first, so the scan has to get past a process that does not match.
  void stowra_runs() { sys.procs = {{"/usr/bin/bash", "bash", "bash"}, {"/opt/x/stowra-desktop", "stowra-desktop", "stowra-desktop"}}; }

  // Each call gets a new dispatcher, so only the files and `sys` carry over from one call to the
  // next.
  Answer probe() { return Commands(sys.host()).call("rag_probe"); }
  Answer export_article(const std::string& markdown, const std::string& hint) {
    return Commands(sys.host()).call("rag_export_article", {{"markdown", markdown}, {"filenameHint", hint}});
  }
};

// The probe's reply with `vault` and `binary` put in as JSON strings (or null).
std::string status_text(bool installed, bool ready, bool running, bool auto_ingest, const json& vault,
                        const json& binary, const std::string& reason, const std::string& message) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  // Put together by hand because the test compares text: a plain json object would sort its keys
  // and lose the declared order. `reason` goes in unescaped, so pass only plain words; the vault,
  // binary and message are escaped by dump.
  return std::string("{\"installed\":") + b(installed) + ",\"ready\":" + b(ready) + ",\"running\":" + b(running) +
         ",\"auto_ingest\":" + b(auto_ingest) + ",\"vault\":" + vesko::jsonx::dump(vault) +
         ",\"binary\":" + vesko::jsonx::dump(binary) + ",\"reason\":\"" + reason + "\",\"message\":" +
         vesko::jsonx::dump(json(message)) + "}";
}

// These two texts are compared as part of the whole reply, so they have to equal the bridge's
// messages byte for byte.
const std::string kNotReadyMsg = "Stowra 还没有设置知识库（vault）";
const std::string kNotInstalledMsg = "没有检测到 Stowra";

}  // namespace

// Each row builds its own installation from nothing, probes once and compares the whole reply as
// text. A reply with the right values in another key order therefore fails too.
TEST_F(Stowra, ProbeOutcomesInDeclaredKeyOrder) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<std::string()> expect;
  };
  // The fifth name tried in the first folder, used below to show that position in the table
  // decides and not the kind of build.
  const std::string exe_local = local + "/Stowra/stowra.exe";
  const Case cases[] = {
      {"nothing installed", [] {},
       [] { return status_text(false, false, false, true, nullptr, nullptr, "not_installed", kNotInstalledMsg); }},
      {"nothing installed, yet a process of that name runs", [&] { stowra_runs(); },
       [] { return status_text(false, false, true, true, nullptr, nullptr, "not_installed", kNotInstalledMsg); }},
      {"a broken configuration file alone: installed, not ready", [&] { config("{\"vault_path\": "); },
       [] { return status_text(true, false, false, true, nullptr, nullptr, "not_ready", kNotReadyMsg); }},
      {"a configuration that is not an object gives no keys", [&] { config("[\"/srv/notes\"]"); },
       [] { return status_text(true, false, false, true, nullptr, nullptr, "not_ready", kNotReadyMsg); }},
      {"a configuration that is not UTF-8 is not read", [&] { config("{\"vault_path\":\"/v\xff\",\"auto_ingest\":false}"); },
       [] { return status_text(true, false, false, true, nullptr, nullptr, "not_ready", kNotReadyMsg); }},
      {"a configuration over 1 MiB is not read",
       [&] { config("{\"auto_ingest\":false,\"pad\":\"" + std::string(1 << 20, 'x') + "\"}"); },
       [] { return status_text(true, false, false, true, nullptr, nullptr, "not_ready", kNotReadyMsg); }},
      {"a vault folder that does not exist is reported as written",
       [&] { config(json{{"vault_path", vault + "/gone"}}.dump()); },
       [&] { return status_text(true, false, false, true, vault + "/gone", nullptr, "not_ready", kNotReadyMsg); }},
      {"a vault path that is not absolute counts as none, even when it names a folder from here",
       [&] { config(json{{"vault_path", "."}}.dump()); },
       [] { return status_text(true, false, false, true, ".", nullptr, "not_ready", kNotReadyMsg); }},
      {"a vault path with a NUL in it names no folder",
       [&] { fs::create_directories(vault); config(json{{"vault_path", vault + std::string(1, '\0') + "x"}}.dump()); },
       [&] { return status_text(true, false, false, true, vault + std::string(1, '\0') + "x", nullptr, "not_ready", kNotReadyMsg); }},
      {"a vault path naming a file is not ready",
       [&] { write_file(vault, "x"); config(json{{"vault_path", vault}}.dump()); },
       [&] { return status_text(true, false, false, true, vault, nullptr, "not_ready", kNotReadyMsg); }},
      {"auto_ingest given as the text false counts as missing",
       [&] { fs::create_directories(vault); config(json{{"vault_path", vault}, {"auto_ingest", "false"}}.dump()); },
       [&] { return status_text(true, true, false, true, vault, nullptr, "ok", ""); }},
      {"vault_path of another type counts as missing", [&] { config("{\"vault_path\":42,\"auto_ingest\":false}"); },
       [] { return status_text(true, false, false, false, nullptr, nullptr, "not_ready", kNotReadyMsg); }},
      {"ready, auto_ingest false, running",
       [&] { ready_config(false); stowra_runs(); },
       [&] { return status_text(true, true, true, false, vault, nullptr, "ok", ""); }},
      {"an executable alone: installed, not ready",
       [&] { write_file(programs + "/Stowra/Stowra", "", 0755); },
       [&] { return status_text(true, false, false, true, nullptr, programs + "/Stowra/Stowra", "not_ready", kNotReadyMsg); }},
      {"executables in two places: the first of the table wins",
       [&] {
         // Counting from zero, stowra.exe under the local folder is entry 4 of the candidates and
         // this file is entry 12, so the local one is reported although this one is written first.
         write_file(programs + "/Stowra/stowra-desktop.exe", "", 0755);
         write_file(exe_local, "", 0755);
         ready_config();
       },
       [&] { return status_text(true, true, false, true, vault, exe_local, "ok", ""); }},
      {"a folder named like the executable does not count",
       [&] { fs::create_directories(local + "/Stowra/stowra-desktop.exe"); },
       [] { return status_text(false, false, false, true, nullptr, nullptr, "not_installed", kNotInstalledMsg); }},
      {"a folder named like the configuration file does not make it installed",
       [&] { fs::create_directories(config_path()); },
       [] { return status_text(false, false, false, true, nullptr, nullptr, "not_installed", kNotInstalledMsg); }},
  };
  for (const Case& c : cases) {
    // Every folder a row may write to is wiped before the next one. One row leaves a plain file at
    // the vault's path, and create_directories in the row after it would fail on that. The home
    // folder stays, as no row writes there.
    fs::remove_all(appdata);
    fs::remove_all(local);
    fs::remove_all(programs);
    fs::remove_all(vault);
    // Without this, a row that follows a "running" one would still report running as true.
    sys.procs.clear();
    c.arrange();
    const Answer a = probe();
    ASSERT_TRUE(a.ok) << c.what << ": " << a.error;
    EXPECT_EQ(a.text, c.expect()) << c.what;
  }
}

// Checks the lookup order in three steps, Windows variables, XDG folders, then the home folder,
// and ends with a probe that finds an installation through the home folder alone.
TEST_F(Stowra, LinuxFoldersAndTheirFallbacks) {
  // With the variables set: each folder, each name as written and then without ".exe".
  const std::vector<std::string> set = norvane::rag::stowra_exe_candidates(sys.host());
  // Two folders with six names each and the program folder with four give 16 entries. The order is
  // compared as well, since the first existing file wins.
  std::vector<std::string> want;
  for (const std::string& dir : {local + "/Stowra", local + "/Programs/Stowra"})
    for (const char* n : {"stowra-desktop.exe", "stowra-desktop", "Stowra.exe", "Stowra", "stowra.exe", "stowra"})
      want.push_back(dir + "/" + n);
  // The program folder is tried last and without the two lower-case names.
  for (const char* n : {"stowra-desktop.exe", "stowra-desktop", "Stowra.exe", "Stowra"}) want.push_back(programs + "/Stowra/" + n);
  EXPECT_EQ(set, want);
  EXPECT_EQ(norvane::rag::stowra_config_path(sys.host()), appdata + "/stowra/config.json");

  // XDG folders in place of the Windows variables (empty ones count as unset), then the home folder.
  sys.env = {{"HOME", home}, {"APPDATA", ""}, {"XDG_CONFIG_HOME", tmp / "cfg"}, {"XDG_DATA_HOME", tmp / "data"}};
  // The assignment replaced the whole map, so LOCALAPPDATA and ProgramFiles are gone too, and the
  // empty APPDATA gives way to XDG_CONFIG_HOME.
  EXPECT_EQ(norvane::rag::stowra_config_path(sys.host()), tmp / "cfg/stowra/config.json");
  EXPECT_EQ(norvane::rag::stowra_exe_candidates(sys.host()).front(), tmp / "data/Stowra/stowra-desktop.exe");
  // With ProgramFiles unset the program folder becomes /opt.
  EXPECT_EQ(norvane::rag::stowra_exe_candidates(sys.host()).back(), "/opt/Stowra/Stowra");
  sys.env = {{"HOME", home}};
  EXPECT_EQ(norvane::rag::stowra_config_path(sys.host()), home + "/.config/stowra/config.json");
  // Entries 0 to 5 belong to the first folder, so entry 6 is the first name tried in its Programs
  // subfolder.
  EXPECT_EQ(norvane::rag::stowra_exe_candidates(sys.host())[6], home + "/.local/share/Programs/Stowra/stowra-desktop.exe");
  // No home at all: no configuration file and only the program folder.
  sys.env = {};
  EXPECT_EQ(norvane::rag::stowra_config_path(sys.host()), std::nullopt);
  // The four names of the program folder are all that is left, since both per-user folders need a
  // variable or a home.
  EXPECT_EQ(norvane::rag::stowra_exe_candidates(sys.host()).size(), 4u);

  // A fake installation found through the home folder alone.
  sys.env = {{"HOME", home}};
  fs::create_directories(vault);
  write_file(home + "/.config/stowra/config.json", json{{"vault_path", vault}}.dump());
  // Named without ".exe", so it is found as the second candidate, after stowra-desktop.exe in the
  // same folder is missed.
  write_file(home + "/.local/share/Stowra/stowra-desktop", "", 0755);
  // An error answer has empty text, which does not parse, so a failed probe ends the test here
  // with an exception.
  const json s = probe().value();
  EXPECT_EQ(s["reason"], "ok");
  EXPECT_EQ(s["binary"], home + "/.local/share/Stowra/stowra-desktop");
}

// A match in one of the three fields is enough. Only the last part of a path counts, case is
// ignored, and the name must match as a whole: "stowra-desktop." is accepted as a name cut to the
// kernel's 15 characters, while "stowra-desktops", just as long, is not.
TEST(StowraProcess, MatchedByExecutableArgv0OrComm) {
  struct Case {
    ProcessInfo p;
    bool stowra;
  };
  const Case cases[] = {
      {{"/opt/Stowra/stowra-desktop", "", ""}, true},
      {{"/x/STOWRA.EXE", "", ""}, true},
      {{"", "/home/u/.local/share/Stowra/Stowra", ""}, true},
      {{"", "stowra", ""}, true},
      {{"", "", "stowra-desktop."}, true},  // stowra-desktop.exe as the kernel cuts it
      {{"", "", "Stowra-Desktop"}, true},
      {{"", "", "stowra.exe"}, true},
      {{"/usr/bin/electron", "/opt/Stowra/stowra-desktop.exe", "electron"}, true},
      {{"", "", "stowra-desktops"}, false},
      {{"/opt/x/stowra-desktop.exe.old", "stowra-helper", "stowra-helper"}, false},
      {{"/home/stowra/bin/editor", "/home/stowra/bin/editor", "editor"}, false},
      {{"/usr/bin/stowrax", "", ""}, false},
      {{"", "", ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(norvane::rag::is_stowra_process(c.p), c.stowra) << c.p.exe << " | " << c.p.argv0 << " | " << c.p.comm;
}

TEST_F(Stowra, ExportWritesTheArticleByteForByteAndAnswersInSortedKeys) {
  ready_config();
  // Leading blanks, a CRLF, a tab and trailing empty lines are there because any trimming or
  // newline conversion would change the bytes read back.
  const std::string markdown = "  # 集群笔记\r\n\n> 来源：https://a.example/?q=1&x=%20 · 导入时间：2024-05-01\n\ntext\t \n\n";
  const Answer a = export_article(markdown, "集群笔记: K8s/etcd?");
  ASSERT_TRUE(a.ok) << a.error;
  // The number is the fake clock's fixed time in seconds. In the hint the colon, slash and
  // question mark each become an underscore, while the space and the Chinese characters stay.
  const std::string path = inbox() + "/Vesko-1700000000-集群笔记_ K8s_etcd_.md";
  EXPECT_EQ(a.text, "{\"auto_ingest\":true,\"mode\":\"open\",\"ok\":true,\"path\":" + vesko::jsonx::dump(json(path)) +
                        ",\"running\":false}");
  EXPECT_EQ(read_file(path), markdown);
  // Nothing but the article in the inbox: no temporary file stays behind.
  EXPECT_EQ(names_in(inbox()), std::vector<std::string>{"Vesko-1700000000-集群笔记_ K8s_etcd_.md"});

  // The same name again replaces the file.
  EXPECT_TRUE(export_article("second", "集群笔记: K8s/etcd?").ok);
  EXPECT_EQ(read_file(path), "second");
  // The clock stands still, so both exports produce the same name; a second entry here would mean
  // the new text went beside the old file.
  EXPECT_EQ(names_in(inbox()).size(), 1u);

  // A link in the inbox under the article's name is replaced, never written through.
  const std::string outside = tmp / "outside.md";
  write_file(outside, "keep");
  // The article has to go first, because a symbolic link cannot be created under a name that
  // exists.
  fs::remove(path);
  fs::create_symlink(outside, path);
  EXPECT_TRUE(export_article("third", "集群笔记: K8s/etcd?").ok);
  EXPECT_EQ(read_file(outside), "keep");
  // read_file follows links, so the text check below would also pass on an article written through
  // the link. This check and the one on the outside file tell the two cases apart.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), "third");
}

TEST_F(Stowra, ModeIsAutoOnlyWhenStowraRunsAndTakesFilesInByItself) {
  struct Case {
    bool running, auto_ingest;
    const char* mode;
  };
  // All four combinations are listed, so neither flag alone can switch the mode to auto.
  for (const Case& c : {Case{true, true, "auto"}, Case{true, false, "open"}, Case{false, true, "open"}, Case{false, false, "open"}}) {
    fs::remove_all(vault);
    ready_config(c.auto_ingest);
    // Clears what an earlier round set, so `running` depends on this round's case alone.
    sys.procs.clear();
    if (c.running) stowra_runs();
    const Answer a = export_article("# a\n", "a");
    ASSERT_TRUE(a.ok) << a.error;
    const json r = a.value();
    EXPECT_EQ(r["mode"], c.mode) << c.running << c.auto_ingest;
    EXPECT_EQ(r["running"], c.running);
    EXPECT_EQ(r["auto_ingest"], c.auto_ingest);
  }
}

// The steps build on each other's files: each one breaks or repairs what the step before left, so
// their order matters.
TEST_F(Stowra, ExportFailuresLeaveNothingBehind) {
  // A blank article is refused before any probe: not even the process list is read.
  ready_config();
  stowra_runs();
  // The last text holds an ideographic space and a line separator, so blank means Unicode white
  // space and not just ASCII.
  for (const char* blank : {"", "   \n\t\r\n", "\u3000\u2028 "}) {
    const Answer a = export_article(blank, "x");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "empty_article");
  }
  // Has to stand before the exports below, since the counter covers the whole test and is never
  // reset.
  EXPECT_EQ(sys.process_lists, 0);
  EXPECT_FALSE(fs::exists(vault + "/_inbox_mcp"));

  // Not ready (the vault folder is missing) creates nothing; nothing installed is told apart.
  fs::remove_all(vault);
  // The configuration is still there and names the vault, so Stowra counts as installed but not
  // ready.
  Answer a = export_article("# a", "a");
  EXPECT_EQ(a.error, "not_ready");
  EXPECT_FALSE(fs::exists(vault));
  // The configuration was the only trace of an installation in this test; with it gone the answer
  // changes to not_installed.
  fs::remove_all(appdata);
  a = export_article("# a", "a");
  EXPECT_EQ(a.error, "not_installed");

  // The inbox cannot be made: "mkdir: " and the system's text.
  ready_config();
  // A plain file where the inbox's parent folder belongs makes creating the folder fail.
  write_file(vault + "/_inbox_mcp", "a file in the way");
  a = export_article("# a", "a");
  EXPECT_FALSE(a.ok);
  // rfind from position 0 is a starts-with test. The prefix has 7 characters, so the size check
  // below proves that some system text follows it.
  EXPECT_EQ(a.error.rfind("mkdir: ", 0), 0u) << a.error;
  EXPECT_GT(a.error.size(), 7u);

  // The file cannot be written (a folder holds its name): "write: " and the system's text, and the
  // hidden temporary file is gone again.
  fs::remove(vault + "/_inbox_mcp");
  // The folder takes exactly the name the export will choose, built from the fixed clock and the
  // hint "a".
  fs::create_directories(inbox() + "/Vesko-1700000000-a.md");
  a = export_article("# a", "a");
  EXPECT_EQ(a.error, "write: Is a directory");
  // names_in lists hidden names too, so a leftover temporary file would show up here.
  EXPECT_EQ(names_in(inbox()), std::vector<std::string>{"Vesko-1700000000-a.md"});

  // Arguments are required and typed.
  EXPECT_EQ(Commands(sys.host()).call("rag_export_article", {{"markdown", "# a"}}).error,
            "command rag_export_article missing required key filenameHint");
  EXPECT_EQ(Commands(sys.host()).call("rag_export_article", {{"markdown", 1}, {"filenameHint", "a"}}).error,
            "invalid args `markdown` for command `rag_export_article`: invalid type: integer `1`, expected a string");
}

// Five seconds before the epoch must give 0 in the name, not -5. The empty hint also shows the
// fallback name "article".
TEST_F(Stowra, ClockBeforeTheEpochCountsAsZero) {
  ready_config();
  sys.now = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  const Answer a = export_article("# a", "");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value()["path"], inbox() + "/Vesko-0-article.md");
}

TEST_F(Stowra, OpenStartsOnlyTheDesktopBuild) {
  // One dispatcher serves the whole test; files and `sys` change between its calls, and each call
  // looks for the executable anew.
  Commands cmds(sys.host());
  Answer a = cmds.call("rag_open");
  EXPECT_EQ(a.error, "not_installed");

  // Only stowra.exe found first (row 3) while the desktop build sits under the program folder: not_gui,
  // because only the first executable found is looked at.
  write_file(local + "/Stowra/stowra.exe", "", 0755);
  write_file(programs + "/Stowra/stowra-desktop.exe", "", 0755);
  a = cmds.call("rag_open");
  EXPECT_EQ(a.error, "not_gui");
  EXPECT_TRUE(sys.starts.empty());

  // The desktop build: started with no arguments beyond its own name; no configuration or process list.
  fs::remove(local + "/Stowra/stowra.exe");
  a = cmds.call("rag_open");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.text, "null");
  ASSERT_EQ(sys.starts.size(), 1u);
  EXPECT_EQ(sys.starts[0].path, programs + "/Stowra/stowra-desktop.exe");
  // The argument list holds just the program's own path, as argv[0].
  EXPECT_EQ(sys.starts[0].argv, std::vector<std::string>{programs + "/Stowra/stowra-desktop.exe"});
  EXPECT_EQ(sys.process_lists, 0);

  // "desktop" anywhere in the path counts, folders included; a failed start gives its own text.
  fs::remove_all(programs);
  write_file(local + "/Programs/Stowra/Stowra", "", 0755);
  sys.env["LOCALAPPDATA"] = local;
  a = cmds.call("rag_open");
  // Neither the file name nor its folders contain "desktop", so finding the executable is not
  // enough to start it.
  EXPECT_EQ(a.error, "not_gui");
  // The capital D shows that the word is matched without regard to case; the file itself is named
  // just Stowra.
  sys.env["LOCALAPPDATA"] = tmp / "Desktop";
  write_file(tmp / "Desktop/Stowra/Stowra", "", 0755);
  sys.start_error = "Permission denied";
  a = cmds.call("rag_open");
  EXPECT_EQ(a.error, "Permission denied");
  // The fake records a start before it reports the failure, so the attempted path can still be
  // checked.
  EXPECT_EQ(sys.starts.back().path, tmp / "Desktop/Stowra/Stowra");
}
