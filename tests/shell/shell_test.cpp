// The quendal shell as a user runs it: a child process with arguments,
// standard input and environment, checked by its output and exit status.
// The sqlite3 cases always run; the server cases run for every row whose
// settings are in the environment.
#include "../firebird/fbserial.h"
#include "testutil.h"

#include <quendal/version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <thread>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::string_literals;

namespace {

using Env = std::map<std::string, std::string>;

struct Output {
    int status = -1;
    std::string out, err;
};

// A running shell.  With `tty` it runs on a pseudo-terminal (stdin, stdout
// and stderr all on it, collected in `out`); otherwise on pipes, in its own
// session so that it has no terminal to ask for a password.
class Child {
public:
    Child(const std::vector<std::string>& args, const Env& env, bool tty = false)
    {
        std::vector<std::string> argv_s = {QDL_SHELL};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        if (tty) {
            pid_ = forkpty(&in_, nullptr, nullptr, nullptr);
            out_ = in_;
        } else {
            if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
                abort();
            pid_ = fork();
        }
        if (pid_ == 0) {
            if (!tty) {
                setsid();
                dup2(in[0], 0);
                dup2(out[1], 1);
                dup2(err[1], 2);
                for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                    close(fd);
            }
            unsetenv("QUENDAL_PASSWORD");
            setenv("QUENDAL_HISTFILE", "", 1); // never the user's own history
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : argv_s)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (!tty) {
            close(in[0]);
            close(out[1]);
            close(err[1]);
            in_ = in[1];
            out_ = out[0];
            err_ = err[0];
        }
    }

    ~Child()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        close_fds();
    }

    void send(const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(in_, s.data() + done, s.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    void close_input()
    {
        if (in_ >= 0 && in_ != out_)
            close(in_);
        in_ = -1;
    }

    // Reads until `needle` shows in stdout (or stderr) or `seconds` pass.
    bool read_until(const std::string& needle, bool from_err, double seconds = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        const std::string& buf = from_err ? o_.err : o_.out;
        while (buf.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !pump(100))
                return buf.find(needle) != std::string::npos;
        }
        return true;
    }

    void signal(int sig) { kill(pid_, sig); }

    // Reads everything up to the end of output and reaps the child.
    Output finish()
    {
        close_input();
        while (pump(-1)) {
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        o_.status = status_;
        return o_;
    }

private:
    // One round of reading; false once every output is at its end.
    bool pump(int ms)
    {
        pollfd fds[2];
        int n = 0;
        if (out_ >= 0)
            fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0)
            fds[n++] = {err_, POLLIN, 0};
        if (n == 0)
            return false;
        if (poll(fds, static_cast<nfds_t>(n), ms) < 0)
            return true;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_;
            if (got > 0) {
                (is_out ? o_.out : o_.err).append(buf, static_cast<size_t>(got));
            } else {
                // End of a pipe, or EIO once a pty's other side is gone.
                if (is_out) {
                    if (in_ == out_)
                        in_ = -1;
                    close(out_);
                    out_ = -1;
                } else {
                    close(err_);
                    err_ = -1;
                }
            }
        }
        return true;
    }

    void close_fds()
    {
        close_input();
        for (int* fd : {&out_, &err_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = -1;
    Output o_;
};

Output run(const std::vector<std::string>& args, const std::string& input = "", const Env& env = {})
{
    Child c(args, env);
    c.send(input);
    return c.finish();
}

std::string describe(const Output& o)
{
    return "status " + std::to_string(o.status) + "\n--- stdout\n" + o.out + "--- stderr\n" + o.err;
}

// Each test gets its own database file in the scratch directory.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db";
        std::remove((dir() + db_).c_str());
    }
    static std::string dir() { return qdltest::scratch_dir(); }
    std::vector<std::string> with_db(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-H", dir(), "-d", db_});
        return args;
    }
    std::string db_;
};

TEST_F(ShellTest, TableShowsRowsNullsAndAffectedCounts)
{
    Output o =
        run(with_db({"-f", "table", "-c",
                     "CREATE TABLE city (name TEXT, pop INTEGER, area REAL);"
                     "INSERT INTO city VALUES ('Oslo', 709037, 454.0), ('Vaduz', 5696, NULL);",
                     "-c", "SELECT name, pop, area FROM city ORDER BY pop DESC", "-c",
                     "SELECT name FROM city WHERE 0"}));
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "OK\n"
                     "2 rows affected\n"
                     "+-------+--------+-------+\n"
                     "| name  | pop    | area  |\n"
                     "+-------+--------+-------+\n"
                     "| Oslo  | 709037 | 454.0 |\n"
                     "| Vaduz |   5696 | NULL  |\n"
                     "+-------+--------+-------+\n"
                     "2 rows\n"
                     "\n"
                     "+------+\n"
                     "| name |\n"
                     "+------+\n"
                     "0 rows\n");
    EXPECT_EQ(o.err, "");
}

// Values that try to break out of their field, line or string.
const char* const hostile_sql =
    "SELECT 'a,b' AS \"c,1\", 'say \"hi\"' AS q, 'two' || char(10) || 'lines' AS nl,"
    " 'cr' || char(13) AS cr, '' AS empty, NULL AS nul, 42 AS num,"
    " 'back\\slash' AS bs, char(1) || char(27) || '[2J' AS ctl, X'41FF42' AS bad,"
    " 'caf' || char(233) AS utf8";

TEST_F(ShellTest, HostileValuesStayInsideTheirFieldsInCsvAndJson)
{
    const struct {
        const char* format;
        std::string expected;
    } cases[] = {
        {"csv", "\"c,1\",q,nl,cr,empty,nul,num,bs,ctl,bad,utf8\n"
                "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\",\"\",,42,back\\slash,"
                "\x01\x1b[2J,A\xff"
                "B,caf\xc3\xa9\n"},
        {"json", "{\"c,1\":\"a,b\",\"q\":\"say \\\"hi\\\"\",\"nl\":\"two\\nlines\","
                 "\"cr\":\"cr\\r\",\"empty\":\"\",\"nul\":null,\"num\":42,"
                 "\"bs\":\"back\\\\slash\",\"ctl\":\"\\u0001\\u001b[2J\","
                 "\"bad\":\"A\\ufffdB\",\"utf8\":\"caf\xc3\xa9\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Output o = run(with_db({"-f", c.format, "-c", hostile_sql}));
        ASSERT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.out, c.expected);
    }
}

TEST_F(ShellTest, TableNeverPassesControlBytesToTheTerminal)
{
    Output o = run(with_db({"-f", "table", "-c",
                            "SELECT char(27) || '[2J' || char(10) || char(155) AS v, X'FF' AS b"}));
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_NE(o.out.find("| \\x1b[2J\\n\\u009b | \\xff |"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(o.out.find('\xff'), std::string::npos);
}

TEST_F(ShellTest, RunsCommandsThenFilesThenStandardInputInOrder)
{
    std::string file = dir() + db_ + ".sql";
    std::ofstream(file) << "INSERT INTO t VALUES (2);\nINSERT INTO t VALUES (3);\n\n";
    Output o = run(with_db({"-f", "csv", "-c", "CREATE TABLE t (a INTEGER)", "-c",
                            "INSERT INTO t VALUES (1); SELECT count(*) AS n FROM t", file, "-"}),
                   "SELECT a FROM t ORDER BY a; SELECT max(a) AS m FROM t;\n");
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "n\n1\na\n1\n2\n3\nm\n3\n");
    // Counts go to stderr with csv, keeping stdout pure data.
    EXPECT_EQ(o.err, "OK\n1 row affected\n1 row affected\n1 row affected\n");

    // Without arguments and without a terminal, standard input is one text.
    o = run(with_db({"-f", "csv"}), "SELECT 'piped' AS p;");
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "p\npiped\n");
}

TEST_F(ShellTest, TypesAndTiming)
{
    Output o = run(with_db({"-f", "csv", "--types", "--timing", "-c",
                            "SELECT 1 AS i, 'x' AS t, 1.5 AS r, NULL AS n, X'00' AS b"}));
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "i,t,r,n,b\nBIGINT,CLOB,DOUBLE,UNKNOWN,BLOB\n1,x,1.5,,\x00\n"s);
    EXPECT_EQ(o.err.rfind("Time: ", 0), 0u) << o.err;

    o = run(with_db({"-f", "json", "--types", "-c", "SELECT 7 AS i"}));
    EXPECT_EQ(o.out, "{\"columns\":[{\"name\":\"i\",\"type\":\"BIGINT\"}]}\n{\"i\":7}\n");
}

struct StatusCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* err; // expected in stderr (or stdout for status 0)
};

TEST_F(ShellTest, ExitStatusAndMessages)
{
    const std::string missing_dir = dir() + "no/such/dir/";
    const StatusCase cases[] = {
        {"syntax error", {"-c", "SELEC 1"}, 1, "syntax error (connection still usable)"},
        {"unknown table", {"-c", "SELECT * FROM nowhere"}, 1, "no such table: nowhere"},
        {"unknown option", {"-x"}, 64, "unknown option '-x'"},
        {"no password option", {"-p", "secret", "-c", "SELECT 1"}, 64, "unknown option"},
        {"missing value", {"-c"}, 64, "needs a value"},
        {"bad -o name", {"-o", "colour=red"}, 64, "unknown option 'colour'"},
        {"bad -o syntax", {"-o", "tls"}, 64, "not NAME=VALUE"},
        {"bad tls", {"-o", "tls=sometimes"}, 64, "tls must be"},
        {"bad connect_timeout", {"-o", "connect_timeout=-1"}, 64, "connect_timeout"},
        {"bad statement_timeout", {"-o", "statement_timeout=soon"}, 64, "statement_timeout"},
        {"statement_timeout stops a statement",
         {"-o", "statement_timeout=200", "-c",
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
         1,
         "interrupted"},
        {"bad format", {"-f", "xml"}, 64, "unknown format 'xml'"},
        {"bad timeout", {"--timeout", "0"}, 64, "--timeout"},
        {"missing file", {dir() + "no-such.sql"}, 64, "cannot open"},
        {"unknown backend", {"-b", "nosuch", "-c", "SELECT 1"}, 2, "cannot load backend 'nosuch'"},
        {"option the backend refuses",
         {"-o", "compress=1", "-c", "SELECT 1"},
         2,
         "Setting option failed"},
        {"option the backend lacks",
         {"-o", "connect_timeout=5", "-c", "SELECT 1"},
         2,
         "Invalid option"},
        {"option the backend takes",
         {"-o", "multi_statements=1", "-c", "SELECT 1 AS x"},
         0,
         "x\n1"},
        {"help", {"--help"}, 0, "Usage: quendal"},
        {"version", {"--version"}, 0, "(library " QDL_VERSION_STRING ")"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-f", "csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Output o = run(with_db(args));
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.err), std::string::npos) << describe(o);
    }

    SCOPED_TRACE("database that cannot be opened");
    Output o = run({"-H", missing_dir, "-d", "x.db", "-c", "SELECT 1"});
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_EQ(o.err.rfind("quendal: cannot connect", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(missing_dir + "x.db"), std::string::npos) << o.err;
}

TEST_F(ShellTest, StopsAtTheFirstFailingText)
{
    Output o = run(with_db({"-f", "csv", "-c", "CREATE TABLE t (a INTEGER)", "-c",
                            "INSERT INTO nowhere VALUES (1)", "-c", "INSERT INTO t VALUES (1)"}));
    EXPECT_EQ(o.status, 1) << describe(o);
    o = run(with_db({"-f", "csv", "-c", "SELECT count(*) AS n FROM t"}));
    EXPECT_EQ(o.out, "n\n0\n") << describe(o);
}

// A second connection holds the write lock, so the shell's insert waits
// (IMMEDIATE, not EXCLUSIVE: the shell must still read the schema to
// prepare).
TEST_F(ShellTest, TimeoutNotesTheWaitAndCtrlCEndsIt)
{
    ASSERT_EQ(run(with_db({"-c", "CREATE TABLE t (a INTEGER)"})).status, 0);
    qdltest::Params p{"sqlite3", dir(), std::nullopt, db_, std::nullopt, std::nullopt};
    qdltest::Conn locker(p);
    ASSERT_EQ(locker.bind(p), 0);
    std::vector<qdltest::Result> res;
    ASSERT_EQ(qdltest::run(locker, "BEGIN IMMEDIATE", res), 0);

    {
        Child c(with_db({"-f", "csv", "--timeout", "0.05", "-c", "INSERT INTO t VALUES (1)"}), {});
        ASSERT_TRUE(c.read_until("still waiting for the result", true));
        c.signal(SIGINT);
        Output o = c.finish();
        EXPECT_EQ(o.status, 1) << describe(o);
        EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
    }
    {
        Child c(with_db({"-f", "csv", "--timeout", "0.05", "-c", "INSERT INTO t VALUES (2)"}), {});
        ASSERT_TRUE(c.read_until("still waiting for the result", true));
        ASSERT_EQ(qdltest::run(locker, "COMMIT", res), 0);
        Output o = c.finish();
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_NE(o.err.find("1 row affected"), std::string::npos) << o.err;
    }
    Output o = run(with_db({"-f", "csv", "-c", "SELECT a FROM t"}));
    EXPECT_EQ(o.out, "a\n2\n") << describe(o);
}

TEST_F(ShellTest, InteractiveStatementsEndAtSemicolons)
{
    Child c(with_db({"-f", "csv", "-u", "bob", "-W"}), {{"TERM", "dumb"}}, true);
    // -W asks for the password on the terminal before connecting, and what
    // is typed is not echoed.
    ASSERT_TRUE(c.read_until("Password for bob: ", false));
    c.send("s3cret\n");
    ASSERT_TRUE(c.read_until("quendal> ", false));
    // A statement over two lines; a ';' inside quotes or a comment does not end it.
    c.send("SELECT 'a;b' AS s -- not the end;\n");
    c.send(", 2 AS n;\n");
    ASSERT_TRUE(c.read_until("a;b,2", false));
    // An error leaves the session usable, also one met at a row.
    c.send("SELEC 1;\n");
    ASSERT_TRUE(c.read_until("connection still usable", false));
    c.send("SELECT CASE WHEN x = 2 THEN abs(-9223372036854775807 - 1) ELSE x END AS v"
           " FROM (SELECT 1 AS x UNION ALL SELECT 2);\n");
    ASSERT_TRUE(c.read_until("integer overflow", false));
    c.send("SELECT 'went on' AS w;\n");
    ASSERT_TRUE(c.read_until("\nwent on\r", false));
    // The continuation prompt shows what stands open.
    const struct {
        const char* line;
        const char* prompt;
    } steps[] = {
        {"SELECT 'a;", "   ...'> "},  {"b' AS q /* c;", "   ...*> "}, {"*/, \"x;", "   ...\"> "},
        {"\" AS n, (2", "   ...(> "}, {") AS o,", "    ...> "},       {"1 AS [m;", "   ...[> "},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.line);
        c.send(std::string(st.line) + "\n");
        ASSERT_TRUE(c.read_until(std::string(st.line) + "\r\n" + st.prompt, false));
    }
    c.send("];\n");
    ASSERT_TRUE(c.read_until("\"a;\r\nb\",\"x;\r\n\",2,1\r\nquendal> ", false));
    // Ctrl-C at the prompt drops what was typed of the statement.
    c.send("SELECT 'never");
    ASSERT_TRUE(c.read_until("SELECT 'never", false));
    c.send("\x03");
    ASSERT_TRUE(c.read_until("never\r\nquendal> ", false));
    c.send("SELECT 'after' AS x;\n");
    ASSERT_TRUE(c.read_until("\nafter\r", false));
    c.send("\\q\n");
    Output o = c.finish();
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out.find("s3cret"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("never'"), std::string::npos) << o.out;
}

// The hex of column v of table t in the test's database.
std::string hex_of(const std::vector<std::string>& db_args)
{
    std::vector<std::string> args = db_args;
    args.insert(args.end(), {"-f", "csv", "-c", "SELECT hex(v) AS h FROM t"});
    Output o = run(args);
    return o.out;
}

TEST_F(ShellTest, TypedTextReachesTheDatabaseByteForByte)
{
    ASSERT_EQ(run(with_db({"-c", "CREATE TABLE t (v TEXT)"})).status, 0);
    Child c(with_db({"-f", "csv"}), {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}}, true);
    ASSERT_TRUE(c.read_until("quendal> ", false));
    // Two-byte and three-byte UTF-8 and a Tab inside the value.
    c.send("INSERT INTO t VALUES ('Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac\tx');\n");
    ASSERT_TRUE(c.read_until("1 row affected", false));
    c.send("\\q\n");
    EXPECT_EQ(c.finish().status, 0);
    EXPECT_EQ(hex_of(with_db({})), "h\n5A6FC3AB20E697A5E69CAC0978\n");
}

TEST_F(ShellTest, HistoryIsKeptPrivateAndWithoutPasswords)
{
    std::string hist = dir() + db_ + ".history";
    std::remove(hist.c_str());
    Env env = {{"TERM", "xterm"}, {"QUENDAL_HISTFILE", hist}};
    {
        Child c(with_db({"-f", "csv"}), env, true);
        ASSERT_TRUE(c.read_until("quendal> ", false));
        c.send("SELECT 'kept' AS h;\n");
        ASSERT_TRUE(c.read_until("\nkept\r", false));
        c.send("CREATE USER u IDENTIFIED BY 'hunter2';\n");
        ASSERT_TRUE(c.read_until("connection still usable", false));
        c.send("SELECT 'x' AS password;\n");
        ASSERT_TRUE(c.read_until("\nx\r", false));
        c.send("\\q\n");
        EXPECT_EQ(c.finish().status, 0);
    }
    std::ifstream f(hist);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("kept"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(hist.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // Read back: the arrow up recalls the \q, twice the statement kept.
        Child c(with_db({"-f", "csv"}), env, true);
        ASSERT_TRUE(c.read_until("quendal> ", false));
        c.send("\x1b[A\x1b[A\n");
        ASSERT_TRUE(c.read_until("\nkept\r", false));
        c.send("\\q\n");
        EXPECT_EQ(c.finish().status, 0);
    }
    {
        // QUENDAL_HISTFILE empty: no file at all.
        std::string none = dir() + db_ + ".nohist";
        Child c(with_db({"-f", "csv"}),
                {{"TERM", "xterm"}, {"QUENDAL_HISTFILE", ""}, {"HOME", dir()}}, true);
        ASSERT_TRUE(c.read_until("quendal> ", false));
        c.send("SELECT 1;\n\\q\n");
        EXPECT_EQ(c.finish().status, 0);
        EXPECT_NE(access((dir() + ".quendal_history").c_str(), F_OK), 0);
    }
}

TEST_F(ShellTest, MetaCommandsAreNeverSentAsSql)
{
    std::string inc = dir() + db_ + ".inc.sql";
    std::ofstream(inc) << "INSERT INTO t VALUES (2, 'two');\n";
    std::string out = dir() + db_ + ".out";
    std::remove(out.c_str());
    ASSERT_EQ(run(with_db({"-c", "CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10) DEFAULT 'x');"
                                 "CREATE VIEW v AS SELECT a FROM t"}))
                  .status,
              0);
    const struct {
        const char* what;
        std::vector<std::string> commands;
        int status;
        std::string out;
        const char* err;
    } cases[] = {
        {"\\d lists tables and views", {"\\d"}, 0, "name,type\nt,table\nv,view\n", ""},
        {".tables", {".tables"}, 0, "name,type\nt,table\nv,view\n", ""},
        {"\\d NAME",
         {"\\d t"},
         0,
         "column_name,type,nullable,default_value\na,INTEGER,not null,\nb,VARCHAR(10),\"\",'x'\n",
         ""},
        {".schema NAME",
         {".schema v;"},
         0,
         "column_name,type,nullable,default_value\na,INTEGER,\"\",\n",
         ""},
        {"a name that is no value",
         {"\\d t') OR 1=1 --"},
         1,
         "column_name,type,nullable,default_value\n",
         "no table or view named"},
        {"\\i runs a file", {"\\i " + inc, "SELECT b FROM t"}, 0, "b\ntwo\n", "1 row affected"},
        {"\\o sends results to a file",
         {"\\o " + out, "SELECT 'in file' AS f;", "\\o", "SELECT 1 AS s"},
         0,
         "s\n1\n",
         ""},
        {"\\timing", {"\\timing on", "SELECT 1 AS one"}, 0, "Timing is on.\none\n1\n", "Time: "},
        {"\\conninfo", {"\\conninfo"}, 0, "Connected through backend sqlite3 to file", ""},
        {"\\q ends the text", {"SELECT 1 AS a;", "\\q", "SELECT 2 AS b;"}, 0, "a\n1\n", ""},
        {"help", {"help"}, 0, "Meta commands", ""},
        {"unknown", {"\\nosuch"}, 1, "", "unknown command \\nosuch"},
        {"a ; after the argument is dropped", {"\\d t;"}, 0, "column_name", ""},
        {"a ; right after the command too", {"\\d;"}, 0, "name,type\nt,table\n", ""},
        {"\\conninfo;", {"\\conninfo;"}, 0, "Connected through backend sqlite3", ""},
        {"\\q;", {"SELECT 1 AS a;", "\\q;", "SELECT 2 AS b;"}, 0, "a\n1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (const std::string& line : c.commands)
            text += line + "\n";
        Output o = run(with_db({"-f", "csv", "-c", text}));
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_EQ(o.out.compare(0, c.out.size(), c.out), 0) << describe(o);
        EXPECT_NE(o.err.find(c.err), std::string::npos) << describe(o);
    }
    std::ifstream f(out);
    std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "f\nin file\n");

    // \x: one line per column, in a table.
    Output o = run(with_db({"-f", "table", "-c", "\\x\nSELECT a, b FROM t ORDER BY a"}));
    EXPECT_EQ(o.out, "Expanded display is on.\n"
                     "-[ RECORD 1 ]-\n"
                     "a | 2\n"
                     "b | two\n"
                     "1 row\n")
        << describe(o);
}

TEST_F(ShellTest, ScriptErrorsCarryFileAndLine)
{
    std::string file = dir() + db_ + ".sql";
    std::ofstream(file) << "CREATE TABLE t (a INTEGER);\n\n-- a comment\n"
                           "INSERT INTO t\n  VALUES (1); SELEC 2;\nINSERT INTO t VALUES (3);\n";
    Output o = run(with_db({"-f", "csv", file}));
    EXPECT_EQ(o.status, 1) << describe(o);
    EXPECT_NE(o.err.find("quendal:" + file + ":5: ERROR"), std::string::npos) << o.err;
    EXPECT_EQ(run(with_db({"-f", "csv", "-c", "SELECT count(*) AS n FROM t"})).out, "n\n1\n");

    o = run(with_db({"-f", "csv"}), "SELECT 1;\n\nSELECT nosuch;\n");
    EXPECT_NE(o.err.find("quendal:<stdin>:3: ERROR"), std::string::npos) << o.err;
    // -c texts have no file to point into.
    o = run(with_db({"-c", "SELECT nosuch"}));
    EXPECT_EQ(o.err.rfind("quendal: ERROR", 0), 0u) << o.err;
    // A file run by \i names itself.
    std::string outer = dir() + db_ + ".outer.sql";
    std::ofstream(outer) << "SELECT 1;\n\\i " << file << "\n";
    o = run(with_db({"-f", "csv", outer}));
    EXPECT_NE(o.err.find("quendal:" + file + ":1: ERROR"), std::string::npos) << o.err;
}

TEST_F(ShellTest, WideAndCombiningTextLinesUp)
{
    Output o = run(with_db({"-f", "table", "-c",
                            "SELECT '\xe6\x97\xa5\xe6\x9c\xac' AS w, 'e\xcc\x81' AS c UNION ALL "
                            "SELECT 'abcd', 'xy'"}),
                   "", {{"LANG", "C.UTF-8"}});
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "+------+----+\n"
                     "| w    | c  |\n"
                     "+------+----+\n"
                     "| \xe6\x97\xa5\xe6\x9c\xac | e\xcc\x81  |\n"
                     "| abcd | xy |\n"
                     "+------+----+\n"
                     "2 rows\n");
}

TEST_F(ShellTest, UrlsBackendsAndLoadErrors)
{
    Output o = run({"-f", "csv", "sqlite://" + dir() + db_, "-c", "SELECT 'url' AS u"});
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "u\nurl\n");
    const StatusCase cases[] = {
        {"password in the URL", {"postgresql://u:pw@h/db"}, 64, "password in the URL"},
        {"unknown scheme", {"gopher://h/db"}, 64, "unknown URL scheme"},
        {"two URLs", {"sqlite://a.db", "sqlite://b.db"}, 64, "more than one URL"},
        {"URL against -b", {"-b", "mysql", "sqlite://a.db"}, 64, "names backend sqlite3"},
        {"list", {"--list-backends"}, 0, "sqlite3 "},
        {"load failure says why",
         {"-b", "nosuch", "-c", "SELECT 1"},
         2,
         "cannot open shared object file"},
        {"and which there are", {"-b", "nosuch", "-c", "SELECT 1"}, 2, "backends found: "},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        o = run(c.args);
        EXPECT_EQ(o.status, c.status) << describe(o);
        EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.err), std::string::npos) << describe(o);
    }
}

// The scripted test backend with the extension table answers what the
// servers' backends are still learning: cancel, codes, notices, tags.
TEST_F(ShellTest, CancelCodesNoticesAndTagsThroughTheScriptedBackend)
{
    const std::string ext = std::string(QDL_TEST_BACKEND_DIR) + "/libtestextbackend-1.so";
    Child c({"-b", ext, "-d", "x", "-f", "csv"}, {{"TERM", "dumb"}}, true);
    ASSERT_TRUE(c.read_until("quendal> ", false));
    const struct {
        const char* statement;
        const char* shows;
    } steps[] = {
        {"norows 3;", "\nINSERT 0 3\r"},
        {"notice hello from the server;", "\nhello from the server\r"},
        {"error;", "quendal: ERROR 42000 (1064): scripted failure (connection still usable)"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.statement);
        c.send(std::string(st.statement) + "\n");
        ASSERT_TRUE(c.read_until(st.shows, false));
    }
    c.send("sleep 600000;\n");
    bool stopped = false;
    for (int i = 0; i < 15 && !stopped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        c.send("\x03");
        stopped = c.read_until("quendal: ERROR 57014 (1): canceling statement due to user request"
                               " (connection still usable)",
                               false, 1.5);
    }
    ASSERT_TRUE(stopped);
    c.send("norows 1;\n");
    ASSERT_TRUE(c.read_until("\nINSERT 0 1\r", false));
    c.send("\\q\n");
    Output o = c.finish();
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out.find("reconnected"), std::string::npos) << describe(o);
}

// A backend without cancel: Ctrl-C gives the wait up as before, says so,
// and the interactive shell connects again.
TEST_F(ShellTest, CtrlCWithoutCancelFallsBackToClosingTheConnection)
{
    const std::string plain = std::string(QDL_TEST_BACKEND_DIR) + "/libtestbackend-1.so";
    Child c({"-b", plain, "-d", "x", "-f", "csv"}, {{"TERM", "dumb"}}, true);
    ASSERT_TRUE(c.read_until("quendal> ", false));
    c.send("sleep 4000;\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c.send("\x03");
    ASSERT_TRUE(c.read_until("the statement cannot be cancelled", false));
    ASSERT_TRUE(c.read_until("interrupted; the connection is closed", false));
    ASSERT_TRUE(c.read_until("reconnected", false));
    c.send("\\q\n");
    EXPECT_EQ(c.finish().status, 0);
}

// One row of a server backend: its settings from the environment.
struct ServerRow {
    std::string row, backend;
    qdltest::Params params;
};

// Every row whose QDL_TEST_<ROW>_DATABASE is set; the backend is the
// row's first word ("odbc-mariadb" is served by "odbc").
std::vector<ServerRow> server_rows()
{
    std::vector<ServerRow> rows;
    const std::string prefix = "QDL_TEST_", suffix = "_DATABASE=";
    for (char** e = environ; *e != nullptr; ++e) {
        std::string var = *e;
        size_t end = var.find(suffix);
        if (var.rfind(prefix, 0) != 0 || end == std::string::npos ||
            var.find('=') != end + suffix.size() - 1)
            continue;
        std::string key = var.substr(prefix.size(), end - prefix.size());
        std::string row;
        for (char ch : key)
            row += ch == '_' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        std::string backend = row.substr(0, row.find('-'));
        if (backend == "sqlite3")
            continue;
        ServerRow r{row, backend, {}};
        if (qdltest::env_params(row, backend, r.params))
            rows.push_back(std::move(r));
    }
    // The shells these tests start change Firebird's schema: one test
    // process at a time, as for every other user of that server.
    for (const ServerRow& r : rows)
        if (r.row == "firebird")
            qdltest::firebird_serialize();
    return rows;
}

std::vector<std::string> server_args(const qdltest::Params& p, const std::string& database)
{
    std::vector<std::string> a = {"-b", p.backend, "-d", database, "-f", "csv"};
    if (p.host)
        a.insert(a.end(), {"-H", *p.host});
    if (p.port)
        a.insert(a.end(), {"-P", *p.port});
    if (p.user)
        a.insert(a.end(), {"-u", *p.user});
    return a;
}

std::string lower(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

// What SQL a row speaks, for the statements that differ.
struct RowSql {
    std::string from;     // for a SELECT without a table
    std::string temp;     // a table only this session sees
    std::string long_one; // a statement that runs until it is cancelled
    std::string notice;   // a statement whose notice or warning holds "qdlnote"
    std::string dialect;  // the server's quoting, where ODBC hides it from the shell
};

RowSql row_sql(const ServerRow& r)
{
    const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)"
                                " SELECT count(*) FROM c";
    const std::string& n = r.row;
    bool odbc = r.backend == "odbc";
    if (n.find("pgsql") != std::string::npos)
        return {"", "CREATE TEMP TABLE qdl_keep (a INTEGER)", "SELECT pg_sleep(600)",
                "DO $$ BEGIN RAISE NOTICE 'qdlnote'; END $$", odbc ? "pgsql" : ""};
    // MariaDB's ODBC driver answers a statement with warnings as plain
    // success: it has nothing to pass on.
    if (n.find("mysql") != std::string::npos || n.find("mariadb") != std::string::npos)
        return {"", "CREATE TEMPORARY TABLE qdl_keep (a INTEGER)",
                "SELECT BENCHMARK(100000000000, MD5('x'))",
                odbc ? "" : "SELECT CAST('qdlnote' AS SIGNED)", odbc ? "mysql" : ""};
    if (n.find("firebird") != std::string::npos)
        return {" FROM RDB$DATABASE",
                "CREATE GLOBAL TEMPORARY TABLE qdl_keep (a INTEGER) ON COMMIT PRESERVE ROWS",
                "SELECT COUNT(*) FROM RDB$FIELDS a, RDB$FIELDS b, RDB$FIELDS c, RDB$FIELDS d", "",
                ""};
    // The Oracle and Sybase stand-ins and the ODBC SQLite driver run SQLite.
    return {n == "oracle" ? " FROM DUAL" : "", "CREATE TEMP TABLE qdl_keep (a INTEGER)", endless,
            "", ""};
}

// What the row's backend does today, asked of the library directly.
struct Support {
    bool cancel = false, notices = false, tags = false;
    std::string sqlstate; // of a failed SELECT from a missing table
    long native = 0;
};

Support probe(const ServerRow& r, const Env& env)
{
    for (const auto& [k, v] : env)
        setenv(k.c_str(), v.c_str(), 1); // the embedded Firebird engine's settings
    Support s;
    // The handle is kept (unbound) to the end of the process: unloading a
    // client library and loading it again loses what it keeps for the
    // whole process (libpq's Kerberos state), which the leak checker would
    // report.  Not Firebird's: its client, once loaded, would serve the
    // embedded row with the engine settings of the first row, and the
    // engine would hold the embedded file.
    static auto* kept = new std::vector<qdltest::Conn*>;
    std::unique_ptr<qdltest::Conn> once;
    qdltest::Conn* made = new qdltest::Conn(r.params);
    if (r.backend == "firebird")
        once.reset(made);
    else
        kept->push_back(made);
    qdltest::Conn& c = *made;
    if (c.get() == nullptr || c.bind(r.params) != 0)
        return s;
    s.cancel = qdl_cancel(c) != -QDL_ERR_NOTSUP && qdl_cancel(c) != -QDL_ERR_NOOP;
    s.notices = qdl_set_notice(c, nullptr, nullptr) == 0;
    std::string sql = "SELECT 1" + row_sql(r).from;
    if (qdl_query(c, sql.c_str(), 0) == 0) {
        qdl_result_t* res = nullptr;
        int rc;
        while ((rc = qdl_result(c, &res, nullptr, 0)) != QDL_RES_DONE && rc >= 0) {
            if (res != nullptr) {
                s.tags = s.tags || *qdl_command_tag(res) != '\0';
                qdl_result_free(res);
            }
            res = nullptr;
        }
    }
    int rc = qdl_query(c, "SELECT * FROM qdl_shell_no_such_table", 0);
    qdl_result_t* res = nullptr;
    while (rc >= 0 && (rc = qdl_result(c, &res, nullptr, 0)) != QDL_RES_DONE) {
        if (res != nullptr)
            qdl_result_free(res);
        res = nullptr;
    }
    if (rc == -QDL_ERR_BACKEND) {
        s.sqlstate = qdl_error_sqlstate(c);
        s.native = qdl_error_native(c);
    }
    qdl_unbind(c); // the embedded Firebird engine lets one process at a time open the file
    return s;
}

Env row_env(const ServerRow& r)
{
    Env env;
    if (r.params.password)
        env["QUENDAL_PASSWORD"] = *r.params.password;
    if (r.row == "firebird-embedded") {
        // The embedded engine must run with the root and lock directory
        // that the other processes opening the same file use.
        if (auto root = qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_ROOT"))
            env["FIREBIRD"] = *root;
        if (auto lock = qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_LOCK"))
            env["FIREBIRD_LOCK"] = *lock;
    }
    return env;
}

// Says plainly what a row's backend cannot do (yet): some never will
// (MySQL has no command tags).
void not_yet(const ServerRow& r, const char* what)
{
    printf("[ NOT YET  ] %s: the backend has no %s (yet); that part is skipped\n", r.row.c_str(),
           what);
}

// Runs `body` for every configured server row, with the row's
// environment and SQL, under the row's name.
template <class F> void each_row(F&& body, bool with_sqlite = false)
{
    std::vector<ServerRow> rows = server_rows();
    if (with_sqlite) // a file of its own in the scratch directory
        rows.push_back({"sqlite3",
                        "sqlite3",
                        {"sqlite3", qdltest::scratch_dir(), std::nullopt, "each_row.db",
                         std::nullopt, std::nullopt}});
    if (rows.empty())
        GTEST_SKIP() << "no server rows configured";
    for (const ServerRow& r : rows) {
        SCOPED_TRACE(r.row);
        body(r, row_env(r), row_sql(r));
    }
}

TEST(ShellServers, QueriesErrorsAndFailedConnections)
{
    std::vector<ServerRow> rows = server_rows();
    if (rows.empty())
        GTEST_SKIP() << "no server rows configured";
    for (const ServerRow& r : rows) {
        SCOPED_TRACE(r.row);
        std::string from, null_expr = "NULL";
        if (r.row.find("firebird") != std::string::npos) {
            from = " FROM RDB$DATABASE";
            null_expr = "CAST(NULL AS VARCHAR(10))";
        } else if (r.row.find("oracle") != std::string::npos) {
            from = " FROM DUAL";
        }
        Env env = row_env(r);
        auto args = server_args(r.params, r.params.database);
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> a = args;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };

        Output o =
            run(with({"-c", "SELECT 1 AS one, 'it''s, \"x\"' AS s, " + null_expr + " AS n" + from}),
                "", env);
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(lower(o.out), "one,s,n\n1,\"it's, \"\"x\"\"\",\n") << describe(o);

        o = run(with({"-f", "json", "-c", "SELECT 'q\"' AS v" + from}), "", env);
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(lower(o.out), "{\"v\":\"q\\\"\"}\n") << describe(o);

        o = run(with({"-c", "SELECT * FROM qdl_shell_no_such_table"}), "", env);
        EXPECT_EQ(o.status, 1) << describe(o);
        EXPECT_NE(o.err.find("(connection still usable)"), std::string::npos) << describe(o);

        // Only where the database name alone picks an existing database:
        // through ODBC the data source does (and a driver may create a
        // missing file), and the Sybase test server takes any name.
        if (r.backend == "mysql" || r.backend == "pgsql" || r.backend == "firebird" ||
            r.backend == "oracle") {
            o = run(server_args(r.params, "qdl_shell_no_such_db"), "SELECT 1", env);
            EXPECT_EQ(o.status, 2) << describe(o);
            EXPECT_NE(o.err.find("cannot connect"), std::string::npos) << describe(o);
        }
    }
}

TEST(ShellServers, StatementsCatalogCodesAndTypesOnEveryRow)
{
    each_row([](const ServerRow& r, Env env, const RowSql& sql) {
        Support sup = probe(r, env);
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> a = server_args(r.params, r.params.database);
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };

        // Several statements on one line, on every backend.
        Output o = run(
            args({"-c", "SELECT 1 AS a" + sql.from + "; SELECT 2 AS b" + sql.from + ";"}), "", env);
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(lower(o.out), "a\n1\nb\n2\n") << describe(o);

        // MySQL reads backslashes in strings, unless the SQL mode says not to.
        if (r.backend == "mysql") {
            o = run(args({"-c", "SELECT 'it\\'s;' AS v; SELECT 2 AS b"}), "", env);
            EXPECT_EQ(o.out, "v\nit's;\nb\n2\n") << describe(o);
            o = run(
                args({"-o", "mode=NO_BACKSLASH_ESCAPES", "-c", "SELECT 'a\\' AS v; SELECT 2 AS b"}),
                "", env);
            EXPECT_EQ(o.out, "v\na\\\nb\n2\n") << describe(o);
        }
        // Through ODBC only --dialect tells the shell whose strings it reads.
        if (r.row == "odbc-mariadb") {
            o = run(args({"--dialect", "mysql", "-c", "SELECT 'it\\'s;' AS v; SELECT 2 AS b"}), "",
                    env);
            EXPECT_EQ(o.out, "v\nit's;\nb\n2\n") << describe(o);
        }

        // A function body with ';' inside, with and without DELIMITER.
        if (r.backend == "mysql") {
            o = run(args({"-c", "DROP FUNCTION IF EXISTS qdl_shell_f;\n"
                                "CREATE FUNCTION qdl_shell_f() RETURNS INT DETERMINISTIC\n"
                                "BEGIN DECLARE x INT; SET x = 1; IF x > 0 THEN SET x = 2; END IF;"
                                " RETURN x; END;\n"
                                "SELECT qdl_shell_f() AS f;\n"
                                "DELIMITER //\n"
                                "DROP FUNCTION qdl_shell_f //\n"
                                "CREATE FUNCTION qdl_shell_f() RETURNS INT DETERMINISTIC\n"
                                "BEGIN RETURN 3; END //\n"
                                "DELIMITER ;\n"
                                "SELECT qdl_shell_f() AS g; DROP FUNCTION qdl_shell_f;"}),
                    "", env);
            EXPECT_EQ(o.status, 0) << describe(o);
            EXPECT_EQ(o.out, "f\n2\ng\n3\n") << describe(o);
        }

        // JSON numbers stay numbers.
        o = run(args({"-f", "json", "-c", "SELECT 42 AS i, 'x' AS s" + sql.from}), "", env);
        EXPECT_EQ(lower(o.out), "{\"i\":42,\"s\":\"x\"}\n") << describe(o);

        // \d lists a table and its columns; a missing name is a failure.
        run(args({"-c", "DROP TABLE qdl_shell_d"}), "", env);
        o = run(args({"-c", "CREATE TABLE qdl_shell_d (a INTEGER NOT NULL, b VARCHAR(10))", "-c",
                      "\\d", "-c", "\\d qdl_shell_d"}),
                "", env);
        EXPECT_EQ(o.status, 0) << describe(o);
        std::string out = lower(o.out);
        EXPECT_NE(out.find("qdl_shell_d"), std::string::npos) << describe(o);
        EXPECT_NE(out.find("\na,"), std::string::npos) << describe(o);
        EXPECT_NE(out.find("\nb,"), std::string::npos) << describe(o);
        EXPECT_NE(out.find("not null"), std::string::npos) << describe(o);
        o = run(args({"-c", "\\d qdl_shell_no_such"}), "", env);
        EXPECT_EQ(o.status, 1) << describe(o);
        EXPECT_NE(o.err.find("no table or view named 'qdl_shell_no_such'"), std::string::npos)
            << describe(o);
        run(args({"-c", "DROP TABLE qdl_shell_d"}), "", env);

        // The error line carries the SQLSTATE and number the library has.
        o = run(args({"-c", "SELECT * FROM qdl_shell_no_such_table"}), "", env);
        std::string code = "ERROR";
        if (!sup.sqlstate.empty())
            code += " " + sup.sqlstate;
        else
            not_yet(r, "SQLSTATE");
        if (sup.native != 0)
            code += " (" + std::to_string(sup.native) + ")";
        EXPECT_NE(o.err.find("quendal: " + code + ": "), std::string::npos) << describe(o);

        // Command tags where the backend has them.
        o = run(args({"-f", "table", "-c", "CREATE TABLE qdl_shell_t (a INTEGER)", "-c",
                      "INSERT INTO qdl_shell_t VALUES (1)", "-c", "DROP TABLE qdl_shell_t"}),
                "", env);
        EXPECT_EQ(o.status, 0) << describe(o);
        if (sup.tags) {
            EXPECT_EQ(o.out, "CREATE TABLE\nINSERT 0 1\nDROP TABLE\n") << describe(o);
        } else {
            EXPECT_EQ(o.out, "OK\n1 row affected\nOK\n") << describe(o);
            not_yet(r, "command tags");
        }

        // Notices and warnings reach standard error.
        if (!sup.notices) {
            not_yet(r, "notice channel");
        } else if (!sql.notice.empty()) {
            o = run(sql.dialect.empty() ? args({"-c", sql.notice})
                                        : args({"--dialect", sql.dialect, "-c", sql.notice}),
                    "", env);
            EXPECT_EQ(o.status, 0) << describe(o);
            EXPECT_NE(o.err.find("qdlnote"), std::string::npos) << describe(o);
        }
    });
}

// A pty session on each server row and on sqlite3: Ctrl-C cancels a long
// statement and the session, with its temporary table, goes on.
TEST(ShellServers, CtrlCCancelsTheStatementAndKeepsTheSession)
{
    each_row(
        [](const ServerRow& r, Env env, const RowSql& sql) {
            if (!probe(r, env).cancel) {
                not_yet(r, "cancel");
                return;
            }
            env["TERM"] = "dumb";
            Child c(server_args(r.params, r.params.database), env, true);
            ASSERT_TRUE(c.read_until("quendal> ", false));
            c.send("DROP TABLE qdl_keep;\n" + sql.temp +
                   ";\nINSERT INTO qdl_keep VALUES (7);\n"
                   "SELECT 'ready' AS m" +
                   sql.from + ";\n");
            ASSERT_TRUE(c.read_until("\nready\r", false));
            c.send(sql.long_one + ";\n");
            // Ctrl-C until the statement has stopped (one may come before it
            // runs); more than a second apart, so none gives the wait up.
            bool stopped = false;
            for (int i = 0; i < 15 && !stopped; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                c.send("\x03");
                stopped = c.read_until("(connection still usable)", false, 1.5);
            }
            ASSERT_TRUE(stopped);
            c.send("SELECT a FROM qdl_keep;\n");
            ASSERT_TRUE(c.read_until("\n7\r", false));
            if (r.row.find("firebird") != std::string::npos)
                c.send("COMMIT;\nDROP TABLE qdl_keep;\n");
            c.send("\\q\n");
            Output o = c.finish();
            EXPECT_EQ(o.status, 0) << describe(o);
            EXPECT_EQ(o.out.find("connection is closed"), std::string::npos) << describe(o);
        },
        true);
}

TEST(ShellServers, PgsqlDollarQuotesUrlsAndPasswordPrompt)
{
    std::vector<ServerRow> rows = server_rows();
    auto it =
        std::find_if(rows.begin(), rows.end(), [](const ServerRow& r) { return r.row == "pgsql"; });
    if (it == rows.end())
        GTEST_SKIP() << "no pgsql row configured";
    const ServerRow& r = *it;
    Env env = row_env(r);
    std::string url = "postgresql://" + r.params.user.value_or("") + "@" +
                      r.params.host.value_or("") + ":" + r.params.port.value_or("") + "/";

    // A function body in $$ holds ';'.
    Output o = run({url + r.params.database, "-f", "csv", "-c",
                    "CREATE FUNCTION pg_temp.f() RETURNS int AS $$ BEGIN RETURN 1; END $$ "
                    "LANGUAGE plpgsql; SELECT pg_temp.f() AS f; SELECT E'it\\'s' AS e;"},
                   "", env);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.out, "f\n1\ne\nit's\n") << describe(o);

    // Booleans and numbers keep their JSON types.
    o = run({url + r.params.database, "-f", "json", "-c",
             "SELECT true AS t, false AS f, 2.50 AS d, 'NaN'::float8 AS n"},
            "", env);
    EXPECT_EQ(o.out, "{\"t\":true,\"f\":false,\"d\":2.50,\"n\":\"NaN\"}\n") << describe(o);

    // The session is named after the shell.
    o = run({url + r.params.database, "-c", "SELECT current_setting('application_name') AS a"}, "",
            env);
    EXPECT_EQ(o.out, "a\nquendal\n") << describe(o);

    // A database name from the URL stays a name: no setting of its own.
    o = run({url + "x%20host%3D192.0.2.1%20port%3D1", "-c", "SELECT 1"}, "", env);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_NE(o.err.find("\"x host=192.0.2.1 port=1\" does not exist"), std::string::npos)
        << describe(o);

    // A password libpq finds itself is no reason to ask.
    {
        Child c({url + r.params.database, "-f", "csv"},
                {{"TERM", "dumb"}, {"PGPASSWORD", r.params.password.value_or("")}}, true);
        ASSERT_TRUE(c.read_until("quendal> ", false));
        c.send("\\q\n");
        o = c.finish();
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.out.find("Password"), std::string::npos) << describe(o);
    }

    // Without a password the server refuses the login; only then the shell
    // asks, on the terminal, and the answer is not echoed.
    Env tty = {{"TERM", "dumb"}};
    Child c({url + r.params.database, "-f", "csv"}, tty, true);
    ASSERT_TRUE(c.read_until("Password for " + r.params.user.value_or("") + ": ", false));
    c.send(r.params.password.value_or("") + "\n");
    ASSERT_TRUE(c.read_until("quendal> ", false));
    c.send("SELECT $$a;\n");
    ASSERT_TRUE(c.read_until("   ...$> ", false));
    c.send("b$$ AS v;\n\\q\n");
    o = c.finish();
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_NE(o.out.find("\"a;\r\nb\""), std::string::npos) << describe(o);
    if (r.params.password && !r.params.password->empty()) {
        EXPECT_EQ(o.out.find(*r.params.password), std::string::npos);
    }
}

} // namespace
