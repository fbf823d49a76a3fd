// The shell with a test page under Xvfb: the command channel, events from another thread, and the
// navigation policy with the system handler replaced by a recording one.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <thread>

#include "core/json_parts.h"
#include "shell/shell.h"
#include "shell/uploads.h"
#include <zlib.h>

extern "C" void shelltest_web_register_resource(void);

using norvane::json;

namespace {

struct Recorder {
  std::mutex mu;
  std::map<std::string, json> reports;
  std::vector<std::string> opened;
};

gboolean give_up(gpointer data) {
  ADD_FAILURE() << "the test page did not finish in time";
  static_cast<norvane::Shell*>(data)->request_exit();
  return G_SOURCE_REMOVE;
}

// A real pointer click as GTK delivers it to the view: press and release on the view's window.
void click(norvane::Shell& shell, int x, int y) {
  GtkWidget* view = GTK_WIDGET(shell.view());
  GdkWindow* w = gtk_widget_get_window(view);
  ASSERT_NE(w, nullptr);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(w)));
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = GDK_WINDOW(g_object_ref(w));
      ev->motion.time = GDK_CURRENT_TIME;
      ev->motion.x = x;
      ev->motion.y = y;
    } else {
      ev->button.window = GDK_WINDOW(g_object_ref(w));
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = 1;
      if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

}  // namespace

TEST(Shell, ChannelEventsAndNavigationPolicy) {
  shelltest_web_register_resource();
  Recorder rec;
  norvane::Dispatcher d;
  std::unique_ptr<norvane::Shell> shell;
  std::thread emitter;

  d.add("echo", [](const norvane::Args& a) { return json(a.str("text")); });
  // What a batch's body is given: the page's call as it made it, however the channel carried it (with
  // the long texts that an upload leaves where they arrived put back).
  d.add("db_batch", [](const norvane::Args& a) {
    json call = a.raw();
    if (a.long_params()) a.long_params()->copy_into(call);
    return call;
  });
  d.add("fail", [](const norvane::Args&) -> json { throw norvane::CommandError("it went wrong: 42"); });
  d.add("report", [&](const norvane::Args& a) -> json {
    const std::string name = a.str("name");
    {
      std::lock_guard<std::mutex> l(rec.mu);
      rec.reports[name] = a.any("value");
    }
    if (name == "clicks") {
      // Real pointer clicks (a user gesture) on the two outside links.
      click(*shell, 295, 390);
      click(*shell, 885, 390);  // the test ends once both have been opened (open_external below)
    }
    if (name == "error") shell->request_exit();
    return nullptr;
  });

  norvane::ShellOptions o;
  o.resource_prefix = "/test/web";
  o.dispatcher = &d;
  o.open_external = [&](const std::string& uri) {
    std::lock_guard<std::mutex> l(rec.mu);
    rec.opened.push_back(uri);
    if (rec.opened.size() == 2) shell->request_exit();
  };
  o.on_refused = [&](const std::string& uri) { shell->emit("refused", json{{"uri", uri}}); };
  o.setup = [&](norvane::AppHandle& app) -> vesko::Result<void> {
    emitter = std::thread([&app] {
      // From another thread: wait until the page listens, then emit with a payload that would break any
      // script text it were spliced into.
      const bool listening =
          app.wait_for_listener("tick", std::chrono::steady_clock::now() + std::chrono::seconds(15));
      if (listening) app.emit("tick", json{{"n", 1}, {"s", "</script>\"'\\\n${x}"}, {"zh", "中文"}});
    });
    return vesko::ok();
  };
  shell = std::make_unique<norvane::Shell>(o);
  g_timeout_add(25000, give_up, shell.get());
  ASSERT_EQ(shell->run(), 0);
  emitter.join();

  std::lock_guard<std::mutex> l(rec.mu);
  ASSERT_FALSE(rec.reports.count("error")) << rec.reports["error"];
  EXPECT_EQ(rec.reports["channel"], true);
  EXPECT_EQ(rec.reports["echo"], "héllo 中文 </script> \"'");
  EXPECT_EQ(rec.reports["lone"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(rec.reports["unknown"], "Command nope not found");
  EXPECT_EQ(rec.reports["failing"], "it went wrong: 42");
  EXPECT_EQ(rec.reports["noargs"], "command echo missing required key text");
  EXPECT_EQ(rec.reports["batch"], json::parse(R"({"extra":1,"stmts":[["A",[1,"x"]],["B",[]],["A",[{"k":["v"]}]]]})"));
  EXPECT_EQ(rec.reports["oddbatch"], json::parse(R"({"stmts":[["A",[]],"not a statement",["A",[]]]})"));
  EXPECT_EQ(rec.reports["tick"], (json{{"n", 1}, {"s", "</script>\"'\\\n${x}"}, {"zh", "中文"}}));
  EXPECT_EQ(rec.reports["stayed"], "norvane://localhost/index.html");
  EXPECT_EQ(rec.opened, (std::vector<std::string>{"https://example.com/new-window", "https://example.org/same-window"}));
}

// The texts of a compacted batch go back in place; an index that names no text refuses the message.
TEST(Channel, BatchTextsGoBackInPlace) {
  json args = json::parse(R"({"stmts":[[0,[1]],[1,[]],[0,[2]]],"extra":true})");
  ASSERT_TRUE(norvane::expand_batch_texts(args, json::array({"A", "B"})));
  EXPECT_EQ(args, json::parse(R"({"stmts":[["A",[1]],["B",[]],["A",[2]]],"extra":true})"));
  const char* refused[][2] = {
      {R"({"stmts":[[2,[]]]})", R"(["A","B"])"},   // no such text
      {R"({"stmts":[[-1,[]]]})", R"(["A"])"},      // not an index
      {R"({"stmts":[["A",[]]]})", R"(["A"])"},     // a text where an index belongs
      {R"({"stmts":[[0,[]]]})", R"(["A",3])"},     // a text list holding something else
      {R"({"stmts":{}})", R"(["A"])"},             // no statement list
  };
  for (const auto& c : refused) {
    json a = json::parse(c[0]);
    EXPECT_FALSE(norvane::expand_batch_texts(a, json::parse(c[1]))) << c[0] << " " << c[1];
  }
}

namespace {

// A held part as the page reads it: inflated when deflated, then parsed.
json read_part(const norvane::HeldResult& h) {
  if (!h.deflated) return json::parse(h.body);
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  std::string out;
  char buf[1 << 16];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(h.body.data()));
  s.avail_in = static_cast<uInt>(h.body.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&s);
  EXPECT_EQ(rc, Z_STREAM_END);
  return json::parse(out);
}

}  // namespace

// A large array waits in parts, from its text or from runs of its rows: every part is an array, the
// parts in order are the whole, each deflated or all as text, and a result too small to part stays whole.
TEST(Channel, LargeArraysWaitInPartsThatJoinToTheWhole) {
  json rows = json::array();
  std::vector<std::string> runs(1);
  for (int i = 0; i < 3000; ++i) {
    const json row = {{"id", i}, {"text", std::string(1200, 'a' + i % 26) + "\",],[{}\\"}};
    rows.push_back(row);
    if (runs.back().size() > (norvane::kPartBytes / 3)) runs.emplace_back();
    if (!runs.back().empty()) runs.back() += ',';
    runs.back() += row.dump();
  }
  const std::string text = rows.dump();
  ASSERT_EQ(norvane::join_json_runs(runs), text);
  for (const bool inflates : {true, false}) {
    for (const std::size_t max_parts : {1u, 3u, 6u}) {
      for (const bool from_runs : {false, true}) {
        const auto held = from_runs ? norvane::held_runs(runs, inflates, max_parts)
                                    : norvane::held_parts(text, inflates, max_parts);
        EXPECT_EQ(held.size(), std::min<std::size_t>(max_parts, text.size() / norvane::kPartBytes));
        json all = json::array();
        for (const auto& h : held) {
          EXPECT_EQ(h.deflated, inflates);
          const json part = read_part(h);
          ASSERT_TRUE(part.is_array());
          for (const auto& r : part) all.push_back(r);
        }
        EXPECT_EQ(all, rows) << inflates << " " << max_parts << " " << from_runs;
      }
    }
  }
  // Too small to part: one part, the whole.
  const std::vector<std::string> small = {R"({"a":1},{"a":2})"};
  const auto one = norvane::held_runs(small, false, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].body, R"([{"a":1},{"a":2}])");
  const auto none = norvane::held_runs({}, true, 6);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(read_part(none[0]), json::array());
}

// Long parameter texts of a batch follow its JSON text after a NUL and go back into their holes, cut by
// their UTF-16 lengths; a hole that names no null parameter, a length that does not end on a character,
// texts left over or missing, or a message that is no batch is refused.
TEST(Channel, LongTextsGoBackIntoTheirHoles) {
  using norvane::read_message;
  // "x\"\\" is 3 units, "中文" 2 (6 bytes), "😀a" 3 (5 bytes), "" 0.
  const std::string head = R"({"t":"invoke","cmd":"db_batch","args":{"stmts":[[0,["a",null]],[1,[null,2,null,null]]]},"holes":[[0,1,3],[1,0,2],[1,2,3],[1,3,0]]})";
  const std::string texts = "x\"\\中文\xF0\x9F\x98\x80" "a";
  const auto m = read_message(head + std::string(1, '\0') + texts);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, json::parse("{\"t\":\"invoke\",\"cmd\":\"db_batch\",\"args\":{\"stmts\":[[0,[\"a\",\"x\\\"\\\\\"]],[1,[\"中文\",2,\"\xF0\x9F\x98\x80" "a\",\"\"]]]}}"));
  // A text holding NUL characters is cut by its length, not at them.
  const auto nul = read_message(std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]},"holes":[[0,0,3]]})") + '\0' +
                                std::string("a\0b", 3));
  ASSERT_TRUE(nul);
  EXPECT_EQ((*nul)["args"]["stmts"][0][1][0], std::string("a\0b", 3));
  // Without a NUL, a message is its JSON text.
  EXPECT_EQ(*read_message(R"({"t":"x"})"), json::parse(R"({"t":"x"})"));
  const std::vector<std::string> refused = {
      head + '\0' + texts + "z",                                                        // a text left over
      head + '\0' + texts.substr(0, texts.size() - 1),                                  // too short
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null,null]]]},"holes":[[0,0,1],[0,1,1]]})") + '\0' + "\xF0\x9F\x98\x80",  // ends inside a pair
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[1]]]},"holes":[[0,0,1]]})") + '\0' + "x",  // not null
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]},"holes":[[0,1,1]]})") + '\0' + "x",  // no such parameter
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]},"holes":[[1,0,1]]})") + '\0' + "x",  // no such statement
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]},"holes":[[0,0]]})") + '\0' + "x",    // no length
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]}})") + '\0' + "x",                     // no holes
      std::string(R"({"cmd":"db_exec","args":{"stmts":[[0,[null]]]},"holes":[[0,0,1]]})") + '\0' + "x",   // no batch
      std::string("{\"cmd\":\"db_batch\",\"args\":{\"stmts\":[[0,[null]]]},\"holes\":[[0,0,1]]}") + '\0' + "\x80",  // not a character
      std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]]]},"holes":[[0,0,1],[0,0,1]]})") + '\0' + "xy",  // twice
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(read_message(r)) << r;
    norvane::LongParams longs;
    EXPECT_FALSE(read_message(std::vector<std::string_view>{r}, &longs)) << r;
  }
}

// A message read in pieces (the parts of an upload) reads as the whole does, wherever the pieces are
// cut: in the JSON text, at the NUL, inside a text (which then runs on into the next piece) or between
// texts. A character cut between two pieces after the NUL is refused.
TEST(Channel, AMessageInPiecesReadsAsTheWhole) {
  using norvane::read_message;
  const std::string head = R"({"t":"invoke","cmd":"db_batch","args":{"stmts":[[0,["a",null]],[1,[null,2,null,null]]]},"holes":[[0,1,3],[1,0,2],[1,2,3],[1,3,0]]})";
  const std::string whole = head + std::string(1, '\0') + "x\"\\中文\xF0\x9F\x98\x80" "a";
  const auto want = read_message(whole);
  ASSERT_TRUE(want);
  // Character starts after the NUL, where a cut keeps every character whole.
  const std::size_t nul = head.size();
  std::vector<std::size_t> cuts = {1, nul / 2, nul, nul + 1};
  for (const std::size_t at : {nul + 2, nul + 3, nul + 4, nul + 7, nul + 10, nul + 14}) cuts.push_back(at);
  for (const std::size_t a : cuts) {
    for (const std::size_t b : cuts) {
      if (b < a) continue;
      const std::string_view w(whole);
      const std::vector<std::string_view> pieces = {w.substr(0, a), w.substr(a, b - a), w.substr(b)};
      const auto got = read_message(pieces);
      ASSERT_TRUE(got) << a << " " << b;
      EXPECT_EQ(*got, *want) << a << " " << b;
      // Left where they are, the texts are the same, each in the message's own bytes unless it ran from
      // one piece into the next.
      norvane::LongParams longs;
      auto viewed = read_message(pieces, &longs);
      ASSERT_TRUE(viewed) << a << " " << b;
      EXPECT_TRUE((*viewed)["args"]["stmts"][1][1][0].is_null());
      std::size_t inside = 0;
      for (const auto& t : longs.at)
        if (t.text.empty() || (t.text.data() >= whole.data() && t.text.data() + t.text.size() <= whole.data() + whole.size()))
          ++inside;
      EXPECT_EQ(inside + longs.joined.size(), longs.at.size()) << a << " " << b;
      longs.copy_into((*viewed)["args"]);
      EXPECT_EQ(*viewed, *want) << a << " " << b;
    }
  }
  // Holes listed out of statement order read the same either way.
  {
    const std::string m = std::string(R"({"cmd":"db_batch","args":{"stmts":[[0,[null]],[0,[1,null]]]},"holes":[[1,1,1],[0,0,2]]})") + '\0' + "xyz";
    const auto filled = read_message(m);
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)["args"], json::parse(R"({"stmts":[[0,["yz"]],[0,[1,"x"]]]})"));
    norvane::LongParams longs;
    auto viewed = read_message(std::vector<std::string_view>{m}, &longs);
    ASSERT_TRUE(viewed);
    ASSERT_EQ(longs.at.size(), 2u);
    EXPECT_EQ(longs.at[0].stmt, 0u);
    longs.copy_into((*viewed)["args"]);
    EXPECT_EQ(*viewed, *filled);
  }
  // Inside 中 (three bytes) or the emoji (four): refused.
  for (const std::size_t at : {nul + 5, nul + 11, nul + 13}) {
    const std::string_view w(whole);
    EXPECT_FALSE(read_message(std::vector<std::string_view>{w.substr(0, at), w.substr(at)})) << at;
  }
  // A message without a NUL, in pieces, is its JSON text.
  EXPECT_EQ(*read_message(std::vector<std::string_view>{R"({"t":)", R"("x"})"}), json::parse(R"({"t":"x"})"));
  EXPECT_FALSE(read_message(std::vector<std::string_view>{}));
}

// A batch's JSON text in a first part of its own is parsed while the other parts arrive: the upload
// handed over reads exactly as read_message reads its parts, for a batch, for JSON text that does not
// parse, and for a first part without the NUL (not parsed ahead). An upload dropped while its first
// part is being parsed goes without waiting for it.
TEST(Channel, AFirstPartIsParsedAheadAndReadsAsTheWhole) {
  const std::string head = R"({"t":"invoke","cmd":"db_batch","args":{"stmts":[[0,["a",null]],[1,[null,2,null]]]},"holes":[[0,1,3],[1,0,2],[1,2,4]]})";
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    bool parsed;
  };
  const std::vector<Case> cases = {
      {"batch", {head + '\0', "x\"\\", "中文"}, true},
      {"text cut across parts", {head + '\0' + "x", "\"\\中", "文"}, true},
      {"not JSON", {R"({"t":"invoke",)" + std::string(1, '\0'), "abc"}, true},
      {"holes that do not fit", {head + '\0', "x"}, true},
      {"no NUL in the first part", {R"({"t":"invoke","cmd":"db_batch","args":)", R"({"stmts":[]}})"}, false},
  };
  for (const auto& c : cases) {
    norvane::Uploads up;
    auto t = up.open(c.parts.size());
    ASSERT_TRUE(t);
    for (std::size_t i = c.parts.size(); i-- > 0;) ASSERT_TRUE(up.put(*t, i, c.parts[i])) << c.name;
    auto taken = up.take(*t);
    ASSERT_TRUE(taken) << c.name;
    EXPECT_EQ(taken->parts, c.parts) << c.name;
    EXPECT_EQ(taken->parsed, c.parsed) << c.name;
    const std::vector<std::string_view> pieces(taken->parts.begin(), taken->parts.end());
    norvane::LongParams want_longs;
    const auto want = norvane::read_message(pieces, &want_longs);
    norvane::LongParams got_longs;
    const auto got = c.parsed ? norvane::read_message_parsed(pieces, &got_longs, std::move(taken->head))
                              : norvane::read_message(pieces, &got_longs);
    ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
    if (!want) continue;
    EXPECT_EQ(*got, *want) << c.name;
    ASSERT_EQ(got_longs.at.size(), want_longs.at.size()) << c.name;
    for (std::size_t i = 0; i < want_longs.at.size(); ++i) EXPECT_EQ(got_longs.at[i].text, want_longs.at[i].text) << c.name;
  }
  // Dropped while parsing: a large JSON text, cleared at once.
  norvane::Uploads up;
  auto t = up.open(2);
  ASSERT_TRUE(t);
  std::string big = R"({"t":"invoke","cmd":"db_batch","args":{"stmts":[)";
  for (int i = 0; i < 20000; ++i) big += std::string(i ? "," : "") + R"([0,["row",1,null]])";
  ASSERT_TRUE(up.put(*t, 0, big + "]}}" + '\0'));
  up.clear();
  EXPECT_FALSE(up.take(*t));
}

// Uploads: a ticket for the parts named, each part taken once and only while awaited, the parts handed
// over once and in order (an incomplete upload is refused and gone), the size limit, the oldest dropped
// beyond the limit, and the paths that name a part.
TEST(Channel, UploadsTakeEachPartOnceAndHandOverOnce) {
  norvane::Uploads up;
  EXPECT_FALSE(up.open(0));
  EXPECT_FALSE(up.open(norvane::kMaxUploadParts + 1));
  auto t = up.open(3);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 32u);
  EXPECT_TRUE(up.awaits(*t, 2));
  EXPECT_FALSE(up.awaits(*t, 3));
  EXPECT_TRUE(up.put(*t, 2, "c"));
  EXPECT_FALSE(up.awaits(*t, 2));
  EXPECT_FALSE(up.put(*t, 2, "again"));
  EXPECT_FALSE(up.put(*t, 3, "beyond"));
  EXPECT_FALSE(up.put(std::string(32, '0'), 0, "unknown"));
  EXPECT_TRUE(up.put(*t, 0, "a"));
  EXPECT_TRUE(up.put(*t, 1, ""));
  const auto parts = up.take(*t);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->parts, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_FALSE(parts->parsed);
  EXPECT_FALSE(up.take(*t));  // handed over once

  auto partial = up.open(2);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(up.put(*partial, 1, "b"));
  EXPECT_FALSE(up.take(*partial));
  EXPECT_EQ(up.size(), 0u);

  // Beyond the limit the oldest goes; a reload (clear) drops every one.
  std::vector<std::string> open;
  for (std::size_t i = 0; i < norvane::kMaxUploads + 1; ++i) open.push_back(*up.open(1));
  EXPECT_EQ(up.size(), norvane::kMaxUploads);
  EXPECT_FALSE(up.awaits(open.front(), 0));
  EXPECT_TRUE(up.awaits(open.back(), 0));
  up.clear();
  EXPECT_FALSE(up.awaits(open.back(), 0));

  // Parts that would make an upload too long end it.
  norvane::Uploads small(1000);
  auto big = small.open(3);
  ASSERT_TRUE(big);
  EXPECT_TRUE(small.put(*big, 0, std::string(600, 'x')));
  EXPECT_TRUE(small.put(*big, 1, std::string(400, 'y')));
  EXPECT_FALSE(small.put(*big, 2, "z"));
  EXPECT_FALSE(small.take(*big));

  const std::string ticket(32, 'a');
  EXPECT_EQ(norvane::upload_part_of(ticket + "/0"), std::make_pair(ticket, std::size_t(0)));
  EXPECT_EQ(norvane::upload_part_of(ticket + "/5"), std::make_pair(ticket, std::size_t(5)));
  for (const std::string& bad : {ticket + "/6", ticket + "/", ticket + "/01", ticket + "/1/", ticket + "0",
                                std::string(31, 'a') + "/0", std::string(32, 'A') + "/0", ticket + "/-1"})
    EXPECT_FALSE(norvane::upload_part_of(bad)) << bad;

  // The length a part tells of its body is a hint: anything but plain digits tells nothing.
  const std::vector<std::pair<const char*, std::size_t>> hints = {
      {nullptr, 0}, {"", 0}, {"4824185", 4824185}, {"12a", 0}, {"-5", 0}, {" 7", 0}, {"99999999999999999999999999", 0}};
  for (const auto& [header, n] : hints) EXPECT_EQ(norvane::upload_bytes_hint(header), n) << (header ? header : "null");
}
