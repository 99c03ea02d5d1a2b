// Databases of the type "postgres", whose library is extensions/zephpostgres, as scripts see them.
// The server is a cluster of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/Sanitizers.h"
#include "tests/e2e/Pages.h"
#include "tests/support/PostgreSQLCluster.h"
#include "tests/support/SQLScripts.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class PostgreSQL : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(InBuild("lib/zephpostgres.so").c_str(), R_OK) != 0 ||
        !PostgreSQLCluster::IsInstalled()) {
      return;
    }
    cluster = new PostgreSQLCluster;
  }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override {
    if (!cluster) GTEST_SKIP() << "script/setup installs libpq-dev and postgresql-15";
    engine.settings = SQLLibraries(cluster->Connection());
    cluster->Run("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
  }

  std::string Page(const std::string& code) {
    return RunPage(engine, SetType("postgres") + Silent() + code);
  }
  // Serves a page with the engine.
  std::string Served(const std::string& name, const std::string& code) {
    engine.Script(name, SetType("postgres") + Silent() + code);
    EXPECT_TRUE(engine.Running() || engine.Start());
    return engine.Get(("/" + name).c_str()).Body();
  }
  static inline PostgreSQLCluster* cluster = nullptr;
  EngineProcess engine;
};

TEST_F(PostgreSQL, OneScriptRunsOnEachTypeOfDatabase) {
  const std::string code = PeopleScript();
  const std::string built_in = RunFirstPage(engine, SetType("xbase3") + code);
  EXPECT_THAT(built_in, HasSubstr("Tom|41|12.50|"));
  EXPECT_EQ(RunFirstPage(engine, SetType("sqlite") + code), built_in);
  EXPECT_EQ(RunFirstPage(engine, SetType("postgres") + code), built_in);
  EXPECT_EQ(cluster->Run("SELECT name, age FROM people ORDER BY age, name"),
            "Tim|1\nTom|1\nZo\xC3\xAB|7\nBob|62\n");
}

TEST_F(PostgreSQL, ScriptsGetWhatTheyAskFor) {
  for (const SQLCase& each : SQLCases()) {
    cluster->Run("DROP TABLE IF EXISTS t, m, other, \"a.b\"");
    EXPECT_EQ(Page(PersonsScript() + each.code), each.output) << each.name;
  }
}

TEST_F(PostgreSQL, ValuesOfEachTypeComeBack) {
  cluster->Run(
      "CREATE TABLE v (id serial PRIMARY KEY, i int, l bigint, r float8, n numeric(8,2), "
      "free numeric, t text, raw bytea, d date, b boolean, j jsonb, at timestamp, u uuid);"
      "INSERT INTO v (i, l, r, n, free, t, raw, d, b, j, at) VALUES (-5, 12345678901, 0.1, 2, "
      "1.50, "
      "'a\\b', '\\x00ff27', '2026-02-03', true, '{\"a\": 1}', '2026-02-03 04:05')");
  EXPECT_EQ(
      Page(OpenDatabase("v", "v") +
           ShowAll("v", "", {"id", "i", "l", "r", "n", "free", "t", "d", "b", "j", "at", "u"}) +
           Go("v", 1) + Op("pushd", {"v", "raw"}) + "popg raw\n" + SetField("v", "t", "x") +
           SetField("v", "d", "20270809") + SetField("v", "b", "") + SetField("v", "n", "") +
           "pushg raw\n" + Op("popd", {"v", "raw"}) + OnView("dbadd", "v") + ShowError("ADD") +
           Show("v", "d") + Show("v", "b") + Show("v", "n") + Show("v", "i")),
      "1|-5|12345678901|0.1|2.00|1.50|a\\b|20260203|1|{\"a\": 1}|2026-02-03 04:05:00||; "
      "|20270809|0||-5|");
  EXPECT_EQ(cluster->Run("SELECT id, encode(raw, 'hex'), d, b FROM v WHERE id = 2"),
            "2|00ff27|2027-08-09|f\n");
}

TEST_F(PostgreSQL, BytesThatATextCannotHaveAreRefused) {
  EXPECT_EQ(Page(PersonsScript() + "pushc \"a\\x00b\"\n" + Op("popd", {"t", "name"}) +
                 OnView("dbupdate", "t") + ShowDone("UPDATE") + "pushc \"\\xff\"\n" +
                 Op("popd", {"t", "name"}) + OnView("dbupdate", "t") + ShowDone("UPDATE") +
                 Skip("t", 0) + Show("t", "name")),
            "0|0|ann|");
}

TEST_F(PostgreSQL, ValuesThatDoNotSuitATypeAreRefusedAndOthersAreNot) {
  cluster->Run(
      "CREATE TABLE v (id serial PRIMARY KEY, i int, raw bytea, z numeric(5,-2)); "
      "INSERT INTO v (i, z) VALUES (1, 12300)");
  EXPECT_EQ(
      Page(OpenDatabase("v", "v") + Show("v", "z") + "pushf 100000\n" + Op("popd", {"v", "i"}) +
           OnView("dbupdate", "v") + ShowError("UPDATE") +
           "pushc \"\\x00\\x00\\x00\\x07\"\npopg n\n" + RunQuery("v", "update v set i = ?", "n") +
           ShowError("QUERY") + "pushc \"a\\\\101\\x00\"\npopg n\n" +
           RunQuery("v", "update v set raw = ?", "n") + ShowDone("QUERY") +
           SetGlobal("n", "b\\101") + RunQuery("v", "insert into v (raw) values (?)", "n") +
           ShowDone("QUERY")),
      "12300||Cannot run the query: a text with a NUL byte can only be stored in a bytea|1|1|");
  EXPECT_EQ(cluster->Run("SELECT i, encode(raw, 'hex') FROM v ORDER BY id"),
            "100000|615c31303100\n|625c313031\n");
}

TEST_F(PostgreSQL, KeysThatAreNoValuesEndNoTransaction) {
  cluster->Run(
      "CREATE TABLE k (id serial PRIMARY KEY, s smallint, d date, b boolean, f float8); "
      "INSERT INTO k (s, d, b, f) VALUES (7, '2024-02-29', true, 2.5); "
      "CREATE INDEX k_s ON k (s); CREATE INDEX k_d ON k (d); CREATE INDEX k_b ON k (b); "
      "CREATE INDEX k_f ON k (f)");
  std::string code = OpenDatabase("k", "k") + Push("k") + "dbtransaction\n", expected;
  const auto find = [&](const char* index, const char* key, bool is_found) {
    code += Op("dbsetindex", {"k", "", index}) + Find("k", key) + Show("k", "eof");
    expected += is_found ? "0|" : "1|";
  };
  for (const char* key : {"abc", "", "7.5", "70000", "9999999999999999999", "1e300", "nan"}) {
    find("s.zix", key, false);
  }
  for (const char* key : {"7", " 7 ", "7.0", "+7"}) find("s.zix", key, true);
  for (const char* key : {"abc", "20230229", "20241301", "2024-02", "00000101"}) {
    find("d.zix", key, false);
  }
  for (const char* key : {"20240229"}) find("d.zix", key, true);
  find("b.zix", "2", false);
  find("b.zix", "1", true);
  find("f.zix", "x", false);
  find("f.zix", "2.5", true);
  EXPECT_EQ(Page(code + Push("k") + "dbcommit\n" + ShowError("COMMIT") + ShowError("FIND")),
            expected + "||");
}

TEST_F(PostgreSQL, CommentsAndLocksOfAQuery) {
  EXPECT_EQ(
      Page(PersonsScript() + OpenView("t", "q", "-- first\n/* a /* b */ c */ (select 1 as one)") +
           OpenView("t", "n",
                    "select count(*) as n from pg_cursors where name like 'zeph%' and not "
                    "statement like '%pg_cursors%'") +
           Show("n", "n") + Push("t") + "dbtransaction\n" +
           OpenView("t", "l", "select name from t order by name for update") +
           ShowAll("t", "l", {"name"}) + OpenView("t", "s", "show search_path") +
           Show("s", "totrec") + Push("t") + "dbcommit\n" + ShowError("COMMIT")),
      "1|ann|; bob|; cat|; 1||");
}

TEST_F(PostgreSQL, CursorsGoWithTheirTransactionAndEndNoOther) {
  std::string open, close;
  for (int i = 0; i < 20; i++) {
    open += OpenView("t", "q" + std::to_string(i), "select g from generate_series(1, 900) g");
    close += Op("dbcloseview", {"t", "q" + std::to_string(i)});
  }
  const std::string begin = Push("t") + "dbtransaction\n", commit = Push("t") + "dbcommit\n";
  Page(PersonsScript());
  EXPECT_EQ(
      Page(OpenDatabase("t", "t.dbf") +
           OpenView("t", "far", "select g from generate_series(1, 900) g") +
           GoIn("t", "far", 5000) + Show("far", "eof") + GoIn("t", "far", -2) + Show("far", "g") +
           SkipIn("t", "far", -600) + Show("far", "g") + Show("far", "totrec") +
           SkipIn("t", "far", 299) + Show("far", "g") + SkipIn("t", "far", 2) + Show("far", "eof") +
           GoIn("t", "far", -2) + Show("far", "g")),
      "1|900|300|900|599|0|900|");
  EXPECT_EQ(
      Page(OpenDatabase("t", "t.dbf") + OpenView("t", "old", "select name from t order by 1") +
           begin + open + GoIn("t", "q1", 600) + Show("q1", "g") + Push("t") + "dbrollback\n" +
           begin + GoIn("t", "q1", 900) + ShowError("GO") + close + GoIn("t", "old", -2) +
           Show("old", "name") + RunQuery("t", "delete from t where name = 'bob'") + commit +
           ShowError("COMMIT") + Show("t", "totrec")),
      "600|Cannot read: its rows were lost when the transaction was rolled back|cat||2|");
}

TEST_F(PostgreSQL, ATableMayChangeBetweenTransactions) {
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  const std::string page = OpenDatabase("t", "t.dbf") + Push("t") + "dbtransaction\n" +
                           Show("t", "age") + Push("t") + "dbrollback\n" + ShowError("ROLLBACK");
  EXPECT_EQ(Served("page.zpc", page), "30||");
  cluster->Run("ALTER TABLE t ALTER age TYPE bigint");
  (void)Served("page.zpc", page);
  EXPECT_EQ(Served("page.zpc", page), "30||");
}

TEST_F(PostgreSQL, WhatAConditionSetsIsNotLeft) {
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  const std::string open = OpenDatabase("t", "t.dbf");
  EXPECT_EQ(Served("set.zpc", open +
                                  OpenView("t", "v",
                                           "t where set_config('search_path', 'nowhere', false) "
                                           "is not null") +
                                  Show("v", "name")),
            "ann|");
  EXPECT_EQ(Served("look.zpc", open + ShowError("OPEN") + Show("t", "name")), "|ann|");
}

// At each limit of memory another step fails. The process goes on.
TEST_F(PostgreSQL, MemoryThatIsRefusedEndsOnlyTheScript) {
  if (kThreadSanitizer) GTEST_SKIP() << "there is no limit";
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  EXPECT_GT(SweepMemory(&engine, SetType("postgres")), 20);
  EXPECT_LE(std::stoi(cluster->Run(
                "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zeph'")),
            1);
}

TEST_F(PostgreSQL, LargeResultsAreReadInBlocks) {
  cluster->Run(
      "CREATE TABLE big AS SELECT g AS id, (g * 7919 + 12345) % 100003 AS k, repeat('x', 100) AS t "
      "FROM generate_series(1, 20000) g; ALTER TABLE big ADD PRIMARY KEY (id); "
      "CREATE INDEX big_k ON big (k)");
  int labels = 0;
  const auto sum = [&labels](const std::string& view, int step) {
    const std::string name = view.empty() ? "b" : view;
    const std::string label = std::to_string(++labels);
    return "pushi 0\npopg n\npushi 0\npopg s\njmp more" + label + "\nnext" + label +
           ":\nincg n, 1\npushg s\npushi 31\nmul\n" + Op("pushd", {name, "k"}) +
           "add\npushi 1000003\nmod\npopg s\n" + SkipIn("b", view, step) + "more" + label + ":\n" +
           Op("pushd", {name, "eof"}) + "jmp_eq next" + label + "\n" + ShowGlobal("n") +
           ShowGlobal("s");
  };
  const auto expected = [](bool by_key, bool backwards) {
    std::vector<long> keys;
    for (long g = 1; g <= 20000; g++) keys.push_back((g * 7919 + 12345) % 100003);
    if (by_key) std::sort(keys.begin(), keys.end());
    if (backwards) std::reverse(keys.begin(), keys.end());
    long total = 0;
    for (const long k : keys) total = (total * 31 + k) % 1000003;
    return "20000|" + std::to_string(total) + "|";
  };
  EXPECT_EQ(Page(OpenDatabase("b", "big", "k.zix") + sum("", 1) + Go("b", -2) + sum("", -1) +
                 OpenView("b", "q", "select k from big order by id") + sum("q", 1) +
                 GoIn("b", "q", -2) + sum("q", -1)),
            expected(true, false) + expected(true, true) + expected(false, false) +
                expected(false, true));
}

TEST_F(PostgreSQL, ConnectionsAreKeptAndReset) {
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  const std::string process = "SELECT pid FROM pg_stat_activity WHERE application_name = 'zeph'";
  const std::string open = OpenDatabase("t", "t.dbf");
  Served("leave.zpc", open + RunQuery("t", "set search_path = nowhere") +
                          RunQuery("t", "create temp table secret(x int)") +
                          RunQuery("t", "select pg_advisory_lock(1)") +
                          RunQuery("t", "prepare mine as select 1") +
                          OpenView("t", "q", "select 1 as one") + Push("t") + "dbtransaction\n" +
                          RunQuery("t", "delete from t"));
  const std::string first = cluster->Run(process);
  EXPECT_EQ(cluster->Run("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0\n");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Served("look.zpc",
                     open + ShowError("OPEN") + Show("t", "totrec") +
                         OpenView("t", "s", "select * from secret") + ShowDone("OPENVIEW") +
                         RunQuery("t", "execute mine") + ShowDone("QUERY") +
                         OpenView("t", "p",
                                  "select current_setting('search_path') as p, (select count(*) "
                                  "from pg_cursors where name like 'zeph%') as n") +
                         Show("p", "p") + Show("p", "n")),
              "|3|0|0|\"$user\", public|1|");
  }
  EXPECT_EQ(cluster->Run(process), first);
}

TEST_F(PostgreSQL, ARestartOfTheServerBetweenRequestsIsNotSeen) {
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  const std::string page = OpenDatabase("t", "t.dbf") + ShowError("OPEN") + Show("t", "name") +
                           SetField("t", "age", "31") + OnView("dbupdate", "t") +
                           ShowError("UPDATE");
  EXPECT_EQ(Served("page.zpc", page), "|ann||");
  cluster->Stop();
  EXPECT_THAT(Served("page.zpc", page), HasSubstr("Cannot connect to the database server: "));
  cluster->Start();
  EXPECT_EQ(Served("page.zpc", page), "|ann||");
  cluster->Stop();
  cluster->Start();
  EXPECT_EQ(Served("page.zpc", page), "|ann||");
}

// Two databases of one page are two connections: the second one ends the first one's backend, which
// is what a connection sees of a restart.
TEST_F(PostgreSQL, ARestartDuringARequestLosesOnlyATransaction) {
  Page(PersonsScript());
  engine.arguments = {"-t", "1"};
  const std::string end =
      RunQuery("o",
               "select pg_terminate_backend(pid, 5000) from pg_stat_activity where "
               "application_name = 'zeph' and pid <> pg_backend_pid()") +
      ShowError("QUERY");
  EXPECT_EQ(
      Served("page.zpc",
             OpenDatabase("t", "t.dbf") + Show("t", "name") +
                 OpenView("t", "q", "select name from t, generate_series(1, 300) order by 1") +
                 OpenDatabase("o", "t.dbf") + end + Skip("t", 1) + ShowError("SKIP") +
                 Show("t", "name") + SetField("t", "age", "21") + OnView("dbupdate", "t") +
                 ShowError("UPDATE") + GoIn("t", "q", 400) + ShowError("GO") + Push("t") +
                 "dbtransaction\n" + ShowError("TRANSACT") + SetField("t", "age", "99") +
                 OnView("dbupdate", "t") + ShowError("UPDATE") + end + OnView("dbadd", "t") +
                 ShowDone("ADD") + Skip("t", 1) + ShowDone("SKIP") + Push("t") + "dbcommit\n" +
                 ShowError("COMMIT") + Go("t", 2) + ShowError("GO") + Show("t", "age")),
      "ann|||bob||Cannot read: its rows were lost with the connection||||0|0|"
      "Cannot commit: the connection was lost in the transaction||21|");
}

TEST_F(PostgreSQL, APasswordIsNeverShown) {
  for (const char* text :
       {"host=/nowhere user=zeph password=hunter2", "password=hunter2 hunter2",
        "postgresql://zeph:hunter2@localhost:1/x", "postgresql://zeph:hunter2@[x/",
        "postgresql://zeph:hunter2/x@localhost:1/x", "postgresql://zeph:1/hunter2@localhost:1/x",
        "postgresql://zeph:x@hunter2@localhost:1/x", "host=localhost port=hunter2"}) {
    const std::string page = Page(OpenDatabase("t", text) + ShowError("OPEN"));
    EXPECT_THAT(page, HasSubstr("Cannot connect to the database server: ")) << text;
    EXPECT_THAT(page, Not(HasSubstr("hunter2"))) << text;
  }
}

TEST_F(PostgreSQL, AConnectionMayBeNamedInTheScript) {
  Page(PersonsScript());
  engine.settings = SQLLibraries();
  EXPECT_EQ(Page(Op("dbopen1", {"t", cluster->Connection(), "", "postgres", "", "", "t"}) +
                 ShowError("OPEN") + Show("t", "name")),
            "|ann|");
}

// It waits for heartbeats.
class SlowPostgreSQL : public PostgreSQL {};

TEST_F(SlowPostgreSQL, AServerThatStallsHoldsNeitherAScriptNorTheShutdown) {
  Page(PersonsScript());
  engine.arguments = {"-t", "2"};
  engine.settings = "timeout_global = 2\n" + engine.settings.substr(engine.settings.find('\n') + 1);
  EXPECT_EQ(Served("page.zpc", OpenDatabase("t", "t.dbf") + Show("t", "name")), "ann|");
  cluster->Freeze();
  EXPECT_THAT(engine.Get("/page.zpc").Body(), HasSubstr("timed out"));
  FastCGIClient waiting;
  ASSERT_TRUE(waiting.Connect(engine.socket()));
  waiting.Begin();
  waiting.Parameters(engine.Parameters("/page.zpc"));
  waiting.EndParameters();
  waiting.EndInput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.Wait(std::chrono::milliseconds(20000)), 0);
  cluster->Thaw();
}

}  // namespace
