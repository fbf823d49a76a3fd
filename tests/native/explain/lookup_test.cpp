// The term lookup on a real dictionary file, the field resolution order, and the /v1/lookup answers.
#include <gtest/gtest.h>

#include <thread>

#include "explain/handlers.h"
#include "explain/lookup.h"
#include "support.h"

using namespace explain_test;
using namespace norvane::explain;

TEST(FindTerm, NameMatchingAndPreference) {
  Scratch s;
  s.add("api", "API", "abbr", R"({"定义":"abbr one"})", "{}", "2024-05-01T00:00:00.000Z");
  s.add("api-term", "API", "term", R"({"定义":"term one"})", "{}", "2024-01-01T00:00:00.000Z");
  s.add("ecole", "école", "term", "{}");
  s.add("trail", "trail ", "term", "{}");
  s.add("x-old", "Cache", "abbr", "{}", "{}", "2024-01-01T00:00:00.000Z");
  s.add("x-new", "cache", "word", "{}", "{}", "2024-03-01T00:00:00.000Z");
  s.add("del", "Deleted", "term", "{}", "{}", "2024-01-01T00:00:00.000Z", true);
  s.add("bad", "broken", "term", "not json", "[1,2");
  const auto db = open_request_db(s.db_path);
  ASSERT_TRUE(db) << db.error();
  struct Case {
    const char* text;
    const char* id;  // nullptr: no hit
  };
  const std::vector<Case> cases = {
      {"  Api \t", "api-term"},  // trimmed, ASCII folded, category term first though older
      {"ÉCOLE", nullptr},        // only ASCII letters fold
      {"école", "ecole"},
      {"trail", nullptr},        // the stored name is not trimmed
      {"trail ", nullptr},       // the asked text is trimmed, the stored one is not
      {"CACHE", "x-new"},        // outside term: the later updated_at
      {"deleted", nullptr},
      {"   ", nullptr},
      {"broken", "bad"},
  };
  for (const auto& c : cases) {
    const auto hit = find_term(db->get(), c.text);
    ASSERT_TRUE(hit) << c.text << ": " << hit.error();
    if (!c.id) {
      EXPECT_FALSE(*hit) << c.text;
      continue;
    }
    ASSERT_TRUE(*hit) << c.text;
    EXPECT_EQ((**hit)["id"], c.id) << c.text;
  }
  const auto broken = find_term(db->get(), "broken");
  EXPECT_EQ((*broken)->dump(),
            R"({"categoryId":"term","fields":{},"id":"bad","lang":"zh","term":"broken","versions":{}})");
  EXPECT_EQ(*norvane::sqlite::count_live_terms(db->get()), 7);
}

TEST(FindTerm, ColumnsOfTheWrongTypeAreMissesAndAMissingTableFails) {
  Scratch s;
  s.exec("INSERT INTO terms(id, term, category_id, fields, versions, lang) VALUES ('n', 'num', 'term', x'7b7d', '{}', NULL)");
  s.exec("INSERT INTO terms(id, term, category_id, fields, versions, lang) VALUES ('o', 'ok', 'x', '{}', '{}', NULL)");
  const auto db = open_request_db(s.db_path);
  ASSERT_TRUE(db);
  EXPECT_FALSE(*find_term(db->get(), "num"));
  EXPECT_EQ((**find_term(db->get(), "ok"))["lang"], "zh");
  s.exec("DROP TABLE terms");
  // Both answer "no hit" over the service (LookupHandler below); here the failure is told apart.
  EXPECT_EQ(find_term(db->get(), "ok").error(), "no such table: terms");
  EXPECT_FALSE(norvane::sqlite::count_live_terms(db->get()));
}

TEST(ResolveFields, OrderAcrossPrimaryFieldsAndVersions) {
  using nlohmann::json;
  auto show = [](const Resolved& r) {
    return r.definition.value_or("-") + "|" + r.plain.value_or("-") + "|" + r.example.value_or("-");
  };
  struct Case {
    const char* name;
    json fields, versions;
    const char* lang;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"primary first", {{"定义", "d"}, {"通俗解释", "p"}, {"案例", "e"}}, {{"zh", {{"定义", "v"}}}}, "zh", "d|p|e"},
      {"white-space value passed over", {{"定义", "  \n"}, {"Definition", " sentence "}}, nullptr, "zh",
       "sentence|-|-"},
      {"later keys of each table", {{"定义（一句话）", "d3"}, {"通俗说明", "p4"}, {"举例", "e4"}}, nullptr, "en",
       "d3|p4|e4"},
      {"values of other types passed over", {{"定义", 5}, {"Definition", {{"x", 1}}}, {"Plain language", "pl"}},
       nullptr, "zh", "-|pl|-"},
      {"example alone is no content: the version of the language",
       {{"案例", "primary example"}},
       {{"en", {{"fields", {{"Definition", "en def"}, {"Example", "en example"}}}}}},
       "en",
       "en def|-|en example"},
      {"example alone: any version, in key order, when the language has none",
       {{"案例", "primary example"}},
       {{"en", {{"Definition", "en def"}, {"Example", "en example"}}}, {"de", {{"Definition", "de def"}}}},
       "zh",
       "de def|-|-"},
      {"nothing anywhere, language version exists: its example", {{"案例", "p"}},
       {{"zh", {{"fields", {{"案例", "zh example"}}}}}}, "zh", "-|-|zh example"},
      {"nothing anywhere, language version without example", {{"案例", "p"}}, {{"zh", {{"fields", json::object()}}}},
       "zh", "-|-|-"},
      {"nothing anywhere, no version of the language: primary example", {{"案例", "p"}}, {{"en", json::object()}},
       "zh", "-|-|p"},
      {"fields not an object", json::array({"定义"}), "also not an object", "zh", "-|-|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(resolve_fields(c.fields, c.versions, c.lang)), c.want) << c.name;
}

TEST(LookupHandler, Answers) {
  Scratch s;
  s.add("id1", "API", "term", R"({"定义":" Application programming interface "})",
        R"({"en":{"fields":{"Definition":"en"}}})");
  s.add("id2", "Empty", "term", R"({"其他":"x"})");
  DbPool pool(s.db_path, kLookupConnections);
  const auto hit = handle_lookup(pool, R"({"text":" api ","lang":"EN"})");
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body.dump(),
            R"({"cached":true,"definition":"Application programming interface","example":null,"hit":true,)"
            R"("id":"id1","ok":true,"plain":null,"source":"local","term":"API"})");
  EXPECT_EQ(handle_lookup(pool, R"({"text":"empty"})").body.dump(),
            R"({"cached":true,"definition":null,"example":null,"hit":true,"id":"id2","ok":true,"plain":null,)"
            R"("source":"local","term":"Empty"})");
  EXPECT_EQ(handle_lookup(pool, R"({"text":"nope"})").body.dump(),
            R"({"cached":false,"hit":false,"ok":true,"source":"local"})");
  EXPECT_EQ(handle_lookup(pool, R"(["text"])").status, 400);  // a member of a non-object is absent
  EXPECT_EQ(handle_lookup(pool, R"({"text":5})").body["message"], "text 为空");

  DbPool missing(s.dir + "/missing-folder/vesko.db", kLookupConnections);
  const auto closed = handle_lookup(missing, R"({"text":"API"})");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(closed.body["kind"], "db");
  EXPECT_EQ(closed.body["message"].get<std::string>().rfind("打不开词库：", 0), 0u);

  // Lookup errors (here a missing table) answer as a miss.
  s.exec("DROP TABLE terms");
  EXPECT_EQ(handle_lookup(pool, R"({"text":"API"})").body.dump(),
            R"({"cached":false,"hit":false,"ok":true,"source":"local"})");
}

TEST(LookupHandler, RequestLanguage) {
  using nlohmann::json;
  EXPECT_EQ(request_lang(json{{"lang", "en"}}), "en");
  for (const json& body : {json{{"lang", "EN"}}, json{{"lang", "zh"}}, json{{"lang", 1}}, json::object(), json("en")})
    EXPECT_EQ(request_lang(body), "zh") << body.dump();
}

namespace {

// Descriptors of this process open on the dictionary file or its side files.
std::size_t dictionary_descriptors(const std::string& db_path) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(db_path, 0) == 0) ++n;
  }
  return n;
}

}  // namespace

// Lookups and the health count take their connection from the pool: however many come at once, the
// service keeps at most kLookupConnections open, and every request is still answered.
TEST(LookupPool, ManyRequestsAtOnceShareAFewConnections) {
  Running svc;
  svc.scratch.add("id1", "API", "term", R"({"定义":"d"})");
  const std::size_t before = dictionary_descriptors(svc.scratch.db_path);
  constexpr int kAtOnce = 64;
  std::vector<std::thread> clients;
  std::atomic<int> hits{0}, counted{0};
  for (int i = 0; i < kAtOnce; ++i) {
    clients.emplace_back([&, i] {
      const RawReply r = i % 4 ? http_exchange(svc.port(), post("/v1/lookup", svc.token(), R"({"text":"api"})"))
                               : http_exchange(svc.port(), get("/v1/health", svc.token()));
      const json j = r.json_body();
      if (i % 4 && j.value("hit", false)) ++hits;
      if (!(i % 4) && j.value("terms", -1) == 1) ++counted;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(hits.load(), kAtOnce - kAtOnce / 4);
  EXPECT_EQ(counted.load(), kAtOnce / 4);
  const std::size_t open = svc.svc.state->db->open_count();
  EXPECT_GE(open, 1u);
  EXPECT_LE(open, kLookupConnections);
  // Each connection holds the file and its log (and the shared memory); no more than the pool's worth.
  EXPECT_LE(dictionary_descriptors(svc.scratch.db_path), before + 3 * kLookupConnections);
}

// Pooled connections keep their lookup statement between requests: lookups of different names at once
// each get their own entry, a lookup still follows the table when it goes and comes back, and closing
// the pool lets go of the file (a statement left behind would keep its connection open, and with it a
// lock that stops the journal mode from changing).
TEST(LookupPool, KeptStatementsAnswerEachLookupAndCloseWithThePool) {
  Scratch s;
  constexpr int kTerms = 16;
  for (int i = 0; i < kTerms; ++i)
    s.add("id" + std::to_string(i), "term" + std::to_string(i), "term", R"({"定义":"d)" + std::to_string(i) + R"("})");
  {
    DbPool pool(s.db_path, 4);
    std::vector<std::thread> clients;
    std::atomic<int> right{0};
    constexpr int kRounds = 25;
    for (int c = 0; c < kTerms; ++c) {
      clients.emplace_back([&, c] {
        for (int r = 0; r < kRounds; ++r) {
          const int i = (c + r) % kTerms;
          const auto reply = handle_lookup(pool, R"({"text":"TERM)" + std::to_string(i) + R"("})");
          if (reply.body.value("id", "") == "id" + std::to_string(i) &&
              reply.body.value("definition", "") == "d" + std::to_string(i))
            ++right;
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(right.load(), kTerms * kRounds);
    EXPECT_LE(pool.open_count(), 4u);

    // Held statements hold no read transaction between lookups: the page's writes and a checkpoint pass.
    s.exec("UPDATE terms SET fields = '{\"定义\":\"new\"}' WHERE id = 'id3'");
    sqlite3_stmt* cp = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(s.db(), "PRAGMA wal_checkpoint(TRUNCATE)", -1, &cp, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(cp), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(cp, 0), 0) << "a pooled connection still reads";
    sqlite3_finalize(cp);
    EXPECT_EQ(handle_lookup(pool, R"({"text":"term3"})").body["definition"], "new");

    s.exec("ALTER TABLE terms RENAME TO terms_away");
    EXPECT_EQ(handle_lookup(pool, R"({"text":"term3"})").body["hit"], false);
    s.exec("ALTER TABLE terms_away RENAME TO terms");
    EXPECT_EQ(handle_lookup(pool, R"({"text":"term3"})").body["hit"], true);
  }
  sqlite3_stmt* mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(s.db(), "PRAGMA journal_mode = DELETE", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete");
  sqlite3_finalize(mode);
}
