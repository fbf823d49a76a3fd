// open_url: the refused addresses never reach the handler, accepted ones reach it trimmed and byte for
// byte, the handler's failure is the command's error; and the real GIO hand-over delivers the address as
// one argument to the desktop's default handler (a recording program registered in a scratch data folder).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "rag/links.h"
#include "support.h"

using namespace rag_test;

TEST(OpenUrl, RefusesEverythingButHttpAndHttpsWithoutCallingTheHandler) {
  FakeSystem sys;
  Commands cmds(sys.host());
  const char* refused[] = {
      "", "   ", "\t\n\u3000", "HTTP://example.com", "Https://example.com", "ftp://example.com/a",
      "mailto:a@example.com", "file:///etc/passwd", "example.com", "www.example.com/a", "/relative/path",
      "relative/path", "javascript:alert(1)", "http:/example.com", "xhttps://example.com", "\"https://example.com\"",
  };
  for (const char* url : refused) {
    const Answer a = cmds.call("open_url", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.error, "bad_url") << url;
  }
  EXPECT_TRUE(sys.uris.empty());
  EXPECT_EQ(cmds.call("open_url").error, "command open_url missing required key url");
  EXPECT_EQ(cmds.call("open_url", {{"url", nullptr}}).error,
            "invalid args `url` for command `open_url`: invalid type: null, expected a string");
  EXPECT_TRUE(sys.uris.empty());
}

TEST(OpenUrl, HandsTheTrimmedAddressOverUnchanged) {
  FakeSystem sys;
  Commands cmds(sys.host());
  struct Case {
    std::string given, handed;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1&c=^2%20%ZZ\"q\" 'x' y z", "https://example.com/a?b=1&c=^2%20%ZZ\"q\" 'x' y z"},
      {" \t https://example.com/ \n", "https://example.com/"},
      {"\u3000http://例子.测试/路径\u00A0", "http://例子.测试/路径"},
      {"https://", "https://"},
      {"http://a;rm -rf ~;$(id)`id`|x", "http://a;rm -rf ~;$(id)`id`|x"},
  };
  for (const Case& c : cases) {
    const Answer a = cmds.call("open_url", {{"url", c.given}});
    ASSERT_TRUE(a.ok) << c.given << ": " << a.error;
    EXPECT_EQ(a.text, "null");
    ASSERT_FALSE(sys.uris.empty());
    EXPECT_EQ(sys.uris.back(), c.handed);
  }
  EXPECT_EQ(sys.uris.size(), std::size(cases));

  sys.uri_error = "No application is registered as handling this file";
  const Answer a = cmds.call("open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "No application is registered as handling this file");
}

TEST(OpenUrl, RealGioHandsTheAddressToTheDefaultHandlerAsOneArgument) {
  // A data folder of our own whose only application is the recording program, default for https.
  TempDir tmp;
  const std::string record = tmp / "handed";
  write_file(tmp / "data/applications/vesko-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" RAG_PROBE_CHILD " record " + record +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  write_file(tmp / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=vesko-test-browser.desktop\n"
             "x-scheme-handler/http=vesko-test-browser.desktop\n");
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (tmp / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (tmp / "none").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

  norvane::rag::Host host = norvane::rag::system_host();
  const std::string url = "https://example.com/a b?x=\"1\"&y=^%41'";
  const vesko::Status st = norvane::rag::open_url(host, "  " + url + "\n");
  ASSERT_TRUE(st.ok()) << st.error();
  // The handler runs on its own: wait for its record (written whole, then renamed into place).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(read_file(record), url + std::string(1, '\0'));
}
