#include <future>

#include "core/startup.h"
#include "core/dispatcher.h"
#include "fixture.h"
#include "setup.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/rows.h"
#include "store/sqlite.h"
#include "core/json_parts.h"
#include "common/json.h"

using norvane::Dispatcher;
using norvane::json;
using norvane::store::DbState;

namespace {
// One db_batch item: [sql, params]. (A braced pair of a text and a value would make a JSON object.)
json stmt(const std::string& sql, json params = json::array()) { return json::array({sql, std::move(params)}); }
json stmts(const std::vector<json>& items) {
  json out = json::object();
  out["stmts"] = json(items);
  return out;
}
}  // namespace

class Commands : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    FakeApp app;
    ASSERT_TRUE(norvane::app_setup(app, state_, nullptr));
    norvane::store::register_store_commands(d_, state_);
  }
  // Runs a command through the dispatcher; the result, or the error text prefixed with "ERR ".
  std::string call(const std::string& cmd, const json& args) {
    std::string out;
    d_.invoke_handler(cmd, args, [&](bool ok, const json& v, const std::string& e) {
      out = ok ? v.dump() : "ERR " + e;
    });
    return out;
  }
  DbState state_;
  Dispatcher d_;
};

TEST_F(Commands, ExecQueryAndTheirErrors) {
  struct Row {
    const char* cmd;
    json args;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"db_exec", {{"sql", "INSERT INTO kv(key, value) VALUES (?, ?)"}, {"params", {"a", "1"}}}, "1"},
      {"db_exec", {{"sql", "INSERT INTO kv(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"},
                   {"params", {"a", "2"}}}, "1"},
      // Change counts come from the statement itself: a read right after a write counts 0.
      {"db_exec", {{"sql", "SELECT key FROM kv WHERE key = 'none'"}, {"params", json::array()}}, "0"},
      {"db_exec", {{"sql", "SELECT key FROM kv"}, {"params", json::array()}},
       "ERR Execute returned results - did you mean to call query?"},
      {"db_exec", {{"sql", "INSERT INTO kv(key) VALUES (?)"}, {"params", {"b", "c"}}},
       "ERR Wrong number of parameters passed to query. Got 2, needed 1"},
      {"db_exec", {{"sql", "INSERT INTO kv(key, value) VALUES (?, ?)"}, {"params", {"b"}}},
       "ERR Wrong number of parameters passed to query. Got 1, needed 2"},
      {"db_exec", {{"sql", "INSERT INTO kv(key) VALUES ('x'); DELETE FROM kv"}, {"params", json::array()}},
       "ERR the SQL text holds more than one statement; send each statement on its own"},
      {"db_exec", {{"sql", "INSERT INTO kv(key) VALUES ('y'); -- done\n ;"}, {"params", json::array()}}, "1"},
      {"db_exec", {{"sql", "INSERT INTO nope VALUES (1)"}, {"params", json::array()}}, "ERR no such table: nope"},
      {"db_exec", {{"sql", "ATTACH DATABASE 'other.db' AS o"}, {"params", json::array()}}, "ERR not authorized"},
      {"db_exec", {{"sql", "VACUUM INTO 'copy.db'"}, {"params", json::array()}}, "ERR authorization denied"},
      {"db_exec", {{"sql", "DETACH DATABASE main"}, {"params", json::array()}}, "ERR not authorized"},
      {"db_query", {{"sql", "SELECT key, value FROM kv WHERE key = ?"}, {"params", {"a"}}},
       R"([{"key":"a","value":"2"}])"},
      {"db_query", {{"sql", "SELECT 1 AS n, 2 AS n"}, {"params", json::array()}}, R"([{"n":2}])"},
      {"db_query", {{"sql", "SELECT 1.5 AS r, 3 AS i, x'00ff' AS b, NULL AS z, 'é' AS t"}, {"params", json::array()}},
       R"([{"b":null,"i":3,"r":1.5,"t":"é","z":null}])"},
      {"db_query", {{"sql", "SELECT CAST(x'61ff62' AS TEXT) AS t"}, {"params", json::array()}},
       "[{\"t\":\"a\xEF\xBF\xBD" "b\"}]"},
      {"db_query", {{"sql", "SELECT 9e999 AS inf"}, {"params", json::array()}}, R"([{"inf":null}])"},
      {"db_query", {{"sql", "SELECT 'q\"' || char(92, 10, 9, 1, 31, 127) || '中' AS \"k\"\"1\""}, {"params", json::array()}},
       "[{\"k\\\"1\":\"q\\\"\\\\\\n\\t\\u0001\\u001f\x7f中\"}]"},
      {"db_query", {{"sql", "SELECT 0.1 AS a, -2.5e-7 AS b, -9223372036854775808 AS c"}, {"params", json::array()}},
       R"([{"a":0.1,"b":-2.5e-07,"c":-9223372036854775808}])"},
      {"db_query", {{"sql", "SELECT key FROM kv WHERE 0"}, {"params", json::array()}}, "[]"},
      {"db_query", {{"sql", "UPDATE kv SET value = value WHERE 0"}, {"params", json::array()}}, "[]"},
      {"db_query", {{"sql", "SELECT 1"}}, "ERR command db_query missing required key params"},
      {"db_query", {{"params", json::array()}}, "ERR command db_query missing required key sql"},
      {"db_query", {{"sql", "SELECT 1"}, {"params", "x"}},
       "ERR invalid args `params` for command `db_query`: invalid type: string \"x\", expected a sequence"},
      {"db_info", json::object(), R"({"terms":0})"},
      {"take_startup_term", json::object(), "null"},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.cmd, r.args), r.want) << r.cmd << " " << r.args.dump();
}

TEST_F(Commands, ValueConversionsBothWays) {
  // Bound values read straight back: what each JSON value is bound as, and what it reads back as.
  const json params = json::parse(R"([null, true, false, 9223372036854775807, 18446744073709551615, 2.5,
                                      {"z": 1, "a": [1, {"y": 2, "b": 3}]}, "文本"])");
  EXPECT_EQ(call("db_query", {{"sql", "SELECT typeof(?1) AS a, typeof(?2) AS b, typeof(?4) AS d, typeof(?5) AS e, "
                                      "typeof(?6) AS f, typeof(?7) AS g, ?3 + ?8 IS NULL AS n"},
                              {"params", params}}),
            R"([{"a":"null","b":"integer","d":"integer","e":"real","f":"real","g":"text","n":0}])");
  EXPECT_EQ(call("db_query", {{"sql", "SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d, ?5 AS e, ?6 AS f, ?7 AS g, ?8 AS h"},
                              {"params", params}}),
            R"([{"a":null,"b":1,"c":0,"d":9223372036854775807,"e":1.8446744073709552e+19,"f":2.5,)"
            R"("g":"{\"a\":[1,{\"b\":3,\"y\":2}],\"z\":1}","h":"文本"}])");
  // Stored into the program's table and read back the same.
  ASSERT_EQ(call("db_exec", {{"sql", "INSERT INTO kv(key, value) VALUES ('g', ?)"}, {"params", json::array({params[6]})}}),
            "1");
  EXPECT_EQ(rows_of(db_path(), "SELECT value FROM kv WHERE key = 'g'"),
            (std::vector<std::vector<std::string>>{{R"({"a":[1,{"b":3,"y":2}],"z":1})"}}));
}

TEST_F(Commands, QueryTextIsWhatTheJsonWriterWouldWrite) {
  // The rows are written straight to text; the text must be exactly the compact dump of its own value.
  const json params = json::parse(R"(["\"\\\/\b\f\n\r\t\u0000\u007f é 中 😀", 1e300, -0.0])");
  const std::string text = *norvane::store::db_query_text(
      state_, "SELECT ? AS z, ? AS a, ? AS m UNION ALL SELECT CAST(x'ff41' AS TEXT), x'00', NULL", params);
  EXPECT_EQ(text, vesko::jsonx::dump(json::parse(text)));
  EXPECT_EQ(text.find("\u00ff"), std::string::npos);
}

TEST_F(Commands, BatchIsAllOrNothing) {
  const std::string ins = "INSERT INTO terms(id, term, category_id) VALUES (?, ?, ?)";
  const json bad = stmts({stmt(ins, {"1", "API", "term"}), stmt(ins, {"2", "API", "term"}), stmt(ins, {"3", "SDK", "term"})});
  EXPECT_EQ(call("db_batch", bad), "ERR UNIQUE constraint failed: terms.term, terms.category_id");
  EXPECT_EQ(rows_of(db_path(), "SELECT id FROM terms").size(), 0u);

  const json good = stmts({stmt(ins, {"1", "API", "term"}), stmt(ins, {"2", "SDK", "term"}),
                           stmt("UPDATE terms SET deleted_at = ? WHERE id = ?", {"2026-01-01T00:00:00.000Z", "2"}),
                           stmt("SELECT 1 WHERE 0")});
  EXPECT_EQ(call("db_batch", good), "3");
  EXPECT_EQ(call("db_info", json::object()), R"({"terms":1})");
  EXPECT_EQ(call("db_batch", {{"stmts", json::array()}}), "0");

  // Shapes the argument reader refuses before anything runs.
  const std::vector<std::pair<json, std::string>> shapes = {
      {json{{"sql", "INSERT INTO kv(key) VALUES ('q')"}, {"params", json::array()}},
       "ERR invalid args `stmts` for command `db_batch`: invalid type: a map, expected a tuple of size 2"},
      {json::array({"INSERT INTO kv(key) VALUES ('q')"}),
       "ERR invalid args `stmts` for command `db_batch`: invalid length 1, expected a tuple of size 2"},
      {json::array({5, json::array()}),
       "ERR invalid args `stmts` for command `db_batch`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [item, want] : shapes) {
    const json args = stmts({stmt("INSERT INTO kv(key) VALUES ('p')"), item});
    EXPECT_EQ(call("db_batch", args), want);
  }
  EXPECT_EQ(rows_of(db_path(), "SELECT key FROM kv").size(), 0u);
  EXPECT_EQ(call("db_batch", json::object()), "ERR command db_batch missing required key stmts");

  // A failing statement in the middle leaves the connection usable and outside any transaction.
  EXPECT_EQ(call("db_exec", {{"sql", "INSERT INTO kv(key) VALUES ('after')"}, {"params", json::array()}}), "1");
  EXPECT_EQ(rows_of(db_path(), "SELECT key FROM kv"), (std::vector<std::vector<std::string>>{{"after"}}));
}

// Long texts left where the message arrived are bound in place of the nulls they stand for, exactly
// (NUL characters and all), in whichever statements they belong to; the other parameters as given.
TEST_F(Commands, BatchBindsTheLongTextsInTheirPlaces) {
  const std::string ins = "INSERT INTO kv(key, value, updated_at) VALUES (?, ?, ?)";
  const json args = stmts({stmt(ins, {"a", nullptr, "t1"}), stmt(ins, {"b", nullptr, nullptr}), stmt(ins, {"c", "plain", nullptr})});
  const std::string buffer = std::string("中文\0x", 8) + "yz" + "终";
  norvane::LongParams longs;
  longs.at = {{0, 1, std::string_view(buffer).substr(0, 8)}, {1, 1, std::string_view(buffer).substr(8, 2)},
              {1, 2, std::string_view(buffer).substr(10)}};
  std::string out;
  d_.invoke_handler("db_batch", args, [&](bool ok, const json& v, const std::string& e) { out = ok ? v.dump() : "ERR " + e; },
                    nullptr, &longs);
  EXPECT_EQ(out, "3");
  EXPECT_EQ(rows_of(db_path(), "SELECT key, hex(value), ifnull(updated_at, 'NULL') FROM kv ORDER BY key"),
            (std::vector<std::vector<std::string>>{{"a", "E4B8ADE69687" "0078", "t1"}, {"b", "797A", "终"},
                                                   {"c", "706C61696E", "NULL"}}));
}

TEST_F(Commands, BatchRunsARepeatedTextWithEachItsOwnParameters) {
  // One text for many rows, between others: each run binds only its own parameters (none are left over
  // from the run before), and an error in a later run still undoes the whole batch.
  const std::string ins = "INSERT INTO kv(key, value, dirty) VALUES (?, ?, ?)";
  const json good = stmts({stmt(ins, {"a", "1", 1}), stmt("UPDATE kv SET value = value || '+' WHERE key = ?", json::array({"a"})),
                           stmt(ins, {"b", nullptr, 0}), stmt(ins, {"c", "3", true}),
                           stmt("UPDATE kv SET value = value || '+' WHERE key = ?", json::array({"c"}))});
  EXPECT_EQ(call("db_batch", good), "5");
  EXPECT_EQ(rows_of(db_path(), "SELECT key, ifnull(value, 'NULL'), dirty FROM kv ORDER BY key"),
            (std::vector<std::vector<std::string>>{{"a", "1+", "1"}, {"b", "NULL", "0"}, {"c", "3+", "1"}}));

  const std::vector<std::pair<json, std::string>> failing = {
      {stmts({stmt(ins, {"d", "4", 1}), stmt(ins, json::array({"e", "5"}))}), "ERR Wrong number of parameters passed to query. Got 2, needed 3"},
      {stmts({stmt(ins, {"d", "4", 1}), stmt(ins, {"a", "again", 1})}), "ERR UNIQUE constraint failed: kv.key"},
      {stmts({stmt(ins, {"d", "4", 1}), stmt("SELECT ?", json::array({1})), stmt(ins, {"e", "5", 1})}),
       "ERR Execute returned results - did you mean to call query?"},
  };
  for (const auto& [args, want] : failing) {
    EXPECT_EQ(call("db_batch", args), want);
    EXPECT_EQ(rows_of(db_path(), "SELECT key FROM kv").size(), 3u) << want;
  }
  // The statements were let go with the batch: the connection takes new writes.
  EXPECT_EQ(call("db_batch", stmts({stmt(ins, {"d", "4", 1})})), "1");
}

TEST_F(Commands, InfoCountsLiveEntriesOnly) {
  call("db_batch", stmts({stmt("INSERT INTO terms(id, term) VALUES ('1', 'a')"),
                          stmt("INSERT INTO terms(id, term) VALUES ('2', 'b')"),
                          stmt("INSERT INTO terms(id, term, deleted_at) VALUES ('3', 'c', 'x')")}));
  EXPECT_EQ(call("db_info", json::object()), R"({"terms":2})");
}

TEST_F(Commands, StartupTermOnce) {
  norvane::set_startup_term(std::string("abc"));
  EXPECT_EQ(call("take_startup_term", json::object()), "\"abc\"");
  EXPECT_EQ(call("take_startup_term", json::object()), "null");
}

// The entries read ahead at start answer the page's first read of them only while nothing has been
// committed since they were read, and only once; the same text with parameters, like any other query,
// runs as usual and passes the read on. In every case the answer is what the query answers now.
TEST_F(Commands, EntriesReadAheadAnswerOnlyWhileCurrent) {
  using norvane::store::ReadAhead;
  const std::string sql = ReadAhead::kSql;
  const auto upsert = [&](const std::string& id) {
    const std::string ins = "INSERT INTO terms (id, term, category_id, fields, created_at, updated_at) "
                            "VALUES (?, ?, 'term', '{}', 't', 't')";
    ASSERT_EQ(call("db_exec", json{{"sql", ins}, {"params", json::array({id, "name " + id})}}), "1");
  };
  const auto read_ahead = [&] {
    state_.read_ahead_from(db_path());
    const auto ahead = state_.read_ahead();
    if (ahead) ahead->wait();
    return ahead;
  };
  upsert("a");
  const std::string one = *norvane::store::db_query_text(state_, sql, json::array());

  // Nothing written since: the rows read ahead are the answer, handed over once.
  auto ahead = read_ahead();
  ASSERT_TRUE(ahead);
  EXPECT_EQ(*norvane::store::db_query_text(state_, sql, json::array()), one);
  EXPECT_FALSE(ahead->take());
  EXPECT_FALSE(state_.read_ahead());

  // Written since (by the page's own connection): the query runs and sees the write.
  ahead = read_ahead();
  upsert("b");
  const std::string two = *norvane::store::db_query_text(state_, sql, json::array());
  EXPECT_NE(two, one);
  EXPECT_NE(two.find("\"name b\""), std::string::npos);
  EXPECT_FALSE(state_.read_ahead());

  // The same text with a parameter is another call: it runs (and fails as it would), and the first
  // query, whatever it was, lets the read go.
  ahead = read_ahead();
  EXPECT_EQ(call("db_query", json{{"sql", sql}, {"params", json::array({1})}}),
            "ERR Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_FALSE(state_.read_ahead());
  EXPECT_EQ(ahead->take().value_or(""), two);  // never handed over, and still current

  // A file that cannot be read leaves nothing to hand over.
  state_.read_ahead_from(root_ + "/missing/vesko.db");
  ASSERT_TRUE(state_.read_ahead());
  EXPECT_EQ(*norvane::store::db_query_text(state_, sql, json::array()), two);
}

// The entries read ahead may be lent to the page before it asks. Its query of them is answered from the
// lent rows only while nothing has been committed since they were read; the claim counts as the page's
// first query either way (the read is let go), and rows are handed out once: lent, or taken.
TEST_F(Commands, LentEntriesAnswerOnlyWhileCurrent) {
  using norvane::store::ReadAhead;
  const std::string sql = ReadAhead::kSql;
  const json none = json::array();
  const auto upsert = [&](const std::string& id) {
    const std::string ins = "INSERT INTO terms (id, term, category_id, fields, created_at, updated_at) "
                            "VALUES (?, ?, 'term', '{}', 't', 't')";
    ASSERT_EQ(call("db_exec", json{{"sql", ins}, {"params", json::array({id, "name " + id})}}), "1");
  };
  // Lends what the read made ahead; the text lent (nothing when none was).
  using Runs = std::optional<std::vector<std::string>>;
  const auto lend = [&]() -> Runs {
    state_.read_ahead_from(db_path());
    std::promise<Runs> got;
    state_.lend_read_ahead([&](Runs runs) { got.set_value(std::move(runs)); });
    return got.get_future().get();  // called on the read's thread when it ends, or at once
  };
  upsert("a");
  const std::string one = *norvane::store::db_query_text(state_, sql, none);

  // Nothing written since: lent once, and the page's query of them is confirmed once.
  auto lent = lend();
  ASSERT_TRUE(lent);
  EXPECT_EQ(norvane::join_json_runs(*lent), one);
  const auto ahead = state_.read_ahead();
  ASSERT_TRUE(ahead);
  EXPECT_FALSE(ahead->take());  // lent rows are not taken a second time
  EXPECT_TRUE(state_.claim_lent_read(sql, none));
  EXPECT_FALSE(state_.read_ahead());
  EXPECT_FALSE(ahead->lent_current());

  // Written since the rows were lent (by the page's own connection): not their answer any more; the
  // query then runs as usual and sees the write.
  ASSERT_TRUE(lend());
  upsert("b");
  EXPECT_FALSE(state_.claim_lent_read(sql, none));
  EXPECT_FALSE(state_.read_ahead());
  const std::string two = *norvane::store::db_query_text(state_, sql, none);
  EXPECT_NE(two.find("\"name b\""), std::string::npos);

  // Another query first lets the read go: a later claim is refused. So is a claim of another text.
  ASSERT_TRUE(lend());
  EXPECT_EQ(call("db_query", json{{"sql", "SELECT 1 AS n"}, {"params", none}}), R"([{"n":1}])");
  EXPECT_FALSE(state_.claim_lent_read(sql, none));
  ASSERT_TRUE(lend());
  EXPECT_FALSE(state_.claim_lent_read(sql, json::array({1})));
  EXPECT_FALSE(state_.read_ahead());

  // Taken by the page's query before anything was lent: nothing is lent afterwards.
  state_.read_ahead_from(db_path());
  if (const auto a = state_.read_ahead()) a->wait();
  const auto a = state_.read_ahead();
  EXPECT_EQ(*norvane::store::db_query_text(state_, sql, none), two);
  EXPECT_FALSE(a->lend());

  // A file that cannot be read lends nothing; with no read at all the callback still runs, at once.
  state_.drop_read_ahead();
  EXPECT_FALSE([&] {
    std::promise<Runs> got;
    state_.lend_read_ahead([&](Runs runs) { got.set_value(std::move(runs)); });
    return got.get_future().get();
  }());
  state_.read_ahead_from(root_ + "/missing/vesko.db");
  EXPECT_FALSE([&] {
    std::promise<Runs> got;
    state_.lend_read_ahead([&](Runs runs) { got.set_value(std::move(runs)); });
    return got.get_future().get();
  }());
}

// The rows of a query as runs: put together they are the rows as one text; each run holds whole rows and
// ends once it has reached its size.
TEST_F(Commands, RowsInRunsAreTheRowsInOrder) {
  json items = json::array();
  for (int i = 0; i < 300; ++i)
    items.push_back(stmt("INSERT INTO kv(key, value) VALUES (?, ?)", json::array({"k" + std::to_string(1000 + i), std::string(500 + i, 'v') + "\"\\,]"})));
  ASSERT_EQ(call("db_batch", json{{"stmts", items}}), "300");
  sqlite3* db = state_.db;
  const auto runs_of = [&](const std::string& sql, std::size_t bytes) {
    auto st = norvane::sqlite::prepare(db, sql);
    EXPECT_TRUE(st);
    auto runs = norvane::store::rows_json_runs(db, st->get(), bytes);
    EXPECT_TRUE(runs);
    return *runs;
  };
  const std::string sql = "SELECT key, value FROM kv WHERE key LIKE 'k%' ORDER BY key";
  const std::string whole = *norvane::store::db_query_text(state_, sql, json::array());
  for (const std::size_t bytes : {1u, 4000u, 1u << 20}) {
    const auto runs = runs_of(sql, bytes);
    EXPECT_EQ(norvane::join_json_runs(runs), whole) << bytes;
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
      EXPECT_GE(runs[i].size(), bytes);
      EXPECT_LT(runs[i].size(), bytes + 1200);  // a run ends with the row that reached its size
    }
  }
  EXPECT_TRUE(runs_of("SELECT key FROM kv WHERE 0", 4000).empty());
  EXPECT_EQ(runs_of(sql, 1).size(), 300u);
}
