// Starting, polling and stopping programs through the control routes, with small helper
// programs: emit (writes to both streams, sleeps, exits with a code), echo_args and family
// (leaves a program of its own behind).
#include "api/processes.hpp"
#include "helpers/pattern.hpp"
#include "src/routes.hpp"
#include "tests/platform/process_groups.hpp"
#include "tests/src/support.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace vantorelle {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace json = boost::json;

struct Reply {
    unsigned status = 0;
    std::string raw;
    json::object body;

    std::string text(std::string_view key) const {
        const json::value* value = body.if_contains(key);
        return value && value->is_string() ? std::string(value->as_string()) : "<not a string>";
    }
    std::int64_t integer(std::string_view key) const {
        const json::value* value = body.if_contains(key);
        return value && !value->is_null() ? value->to_number<std::int64_t>() : -999;
    }
    bool is_null(std::string_view key) const { return body.at(key).is_null(); }
    bool flag(std::string_view key) const { return body.at(key).as_bool(); }
};

// The pid was reaped: no process has it, not even a zombie. (Asked of the system without
// waitpid, which would reap it in the watcher's place.)
bool reaped(std::int64_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// How many entries a folder of /proc/self has: threads (task) or descriptors (fd).
std::size_t count_of(const char* folder) {
    const auto entries = std::filesystem::directory_iterator(std::string("/proc/self/") + folder);
    return static_cast<std::size_t>(std::ranges::distance(entries));
}

// Children of this process that ended and were not reaped.
std::size_t zombie_children() {
    std::size_t zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto stat = platform::read_file(entry.path() / "stat"); // "pid (comm) state ppid ..."
        if (!stat) continue;
        const auto close = stat->rfind(')');
        if (close == std::string::npos || stat->size() < close + 4 || (*stat)[close + 2] != 'Z')
            continue;
        if (std::stol(stat->substr(close + 4)) == ::getpid()) ++zombies;
    }
    return zombies;
}

template <typename Fn>
bool eventually(Fn&& condition, std::chrono::milliseconds timeout = 10s) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A server state whose executable folder holds the helpers, and requests to its router.
class RunRoutes : public ::testing::Test {
protected:
    RunRoutes() {
        folders.mkdir("executable");
        folders.mkdir("files");
        install(TEST_EMIT, "emit");
        install(TEST_ECHO_ARGS, "echo_args");
        install(TEST_FAMILY, "family");
    }
    ~RunRoutes() override { stop_all_processes(state); }

    void install(const std::filesystem::path& helper, const std::string& name) {
        std::filesystem::copy_file(helper, folders.path() / "executable" / name);
    }

    Reply post(std::string target, std::string body, const AppState& on) {
        auto router = build_router(on);
        Request request =
            make_request(http::verb::post, std::move(target), std::move(body), "application/json");
        // One io_context for the whole test, so that its blocking pool is made once.
        io.restart();
        auto future = net::co_spawn(io, router->handle(request), net::use_future);
        io.run();
        Response response = future.get();
        EXPECT_EQ(response[http::field::content_type], "application/json");
        return {response.result_int(), response.body(), json::parse(response.body()).as_object()};
    }
    Reply post(std::string target, std::string body) {
        return post(std::move(target), std::move(body), state);
    }

    Reply run(std::string_view name, json::value arguments = nullptr) {
        json::object body{{"executableName", name}, {"arguments", arguments}};
        return post("/api/run", json::serialize(body));
    }
    Reply status(std::int64_t id) {
        return post("/api/run/status", R"({"id":)" + std::to_string(id) + "}");
    }
    Reply stop(std::int64_t id) {
        return post("/api/run/stop", R"({"id":)" + std::to_string(id) + "}");
    }
    // Polls until the program has ended and both streams hold `out` and `err` bytes.
    Reply finished(std::int64_t id, std::size_t out, std::size_t err) {
        Reply reply;
        eventually([&] {
            reply = status(id);
            return !reply.flag("running") && reply.text("stdout").size() == out &&
                   reply.text("stderr").size() == err;
        });
        return reply;
    }

    // The NUL-separated fields that echo_args wrote (its working folder, then its arguments),
    // once it has ended and `count` of them arrived.
    std::vector<std::string> echoed(std::int64_t id, std::size_t count) {
        std::string out;
        eventually([&] {
            Reply reply = status(id);
            out = reply.text("stdout");
            return !reply.flag("running") &&
                   std::ranges::count(out, '\0') == static_cast<std::ptrdiff_t>(count);
        });
        std::vector<std::string> fields;
        for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
             start = end + 1)
            fields.push_back(out.substr(start, end - start));
        return fields;
    }

    TempFolder folders;
    AppState state = AppState::make(folders.path() / "code", folders.path() / "executable",
                                    folders.path() / "files", nullptr);
    net::io_context io;
};

TEST_F(RunRoutes, StartsInTheFilesFolderWithTheArguments) {
    struct Case {
        std::string name;
        json::value arguments;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"echo_args", nullptr, {}},
        {" \techo_args\u3000", json::array{"a b", ""}, {"a b", ""}},
        {"echo_args", "\"a b\"  c\\ d \"\"", {"a b", "c d"}},
    };
    const std::string files = (folders.path() / "files").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply started = run(c.name, c.arguments);
        ASSERT_EQ(started.status, 200u) << started.text("message");
        EXPECT_TRUE(started.flag("ok"));
        EXPECT_TRUE(started.is_null("status"));
        EXPECT_EQ(started.text("stdout"), "");
        EXPECT_EQ(started.text("stderr"), "");
        const std::int64_t id = started.integer("id");
        const std::int64_t pid = started.integer("pid");
        EXPECT_EQ(started.text("message"), "Processus lancé (id=" + std::to_string(id) +
                                               ", pid=" + std::to_string(pid) + ")");

        std::vector<std::string> expected{files};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(echoed(id, expected.size()), expected);
    }
    auto record = state.processes->find(2);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)->name, "echo_args"); // trimmed
}

TEST_F(RunRoutes, RefusesNamesAndReportsStartFailures) {
    const std::filesystem::path executables = folders.path() / "executable";
    folders.mkdir("executable/folder");
    folders.write("executable/plain", "not a program");
    folders.write("executable/garbage", "\x7f"
                                        "ELF but not really");
    folders.write("executable/script", "#!/nonexistent/interpreter\n");
    for (const char* name : {"garbage", "script"})
        std::filesystem::permissions(executables / name, std::filesystem::perms::owner_all);
    install(TEST_EMIT, "tool.exe");

    struct Case {
        std::string name;
        unsigned status;
        std::string message;
        json::value arguments = nullptr;
    };
    const std::string invalid = "executableName invalide (pas de répertoires, ni '..')";
    const std::string launch = "Échec de lancement: ";
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"sub\\tool.exe", 400, invalid},
        {"sub/tool.exe", 400, invalid},
        {"..\\tool.exe", 400, invalid},
        {"C:\\x\\tool.exe", 400, invalid},
        {"./tool.exe", 400, invalid},
        {"..", 400, invalid},
        {"  ", 400, invalid},
        {"absent", 404, "Exécutable introuvable: " + (executables / "absent.exe").string()},
        {"emit.exe", 404, "Exécutable introuvable: " + (executables / "emit.exe.exe").string()},
        {"folder", 500, launch + "Permission denied (os error 13)"},
        {"plain", 500, launch + "Permission denied (os error 13)"},
        {"garbage", 500, launch + "Exec format error (os error 8)"},
        {"script", 500, launch + "No such file or directory (os error 2)"},
        // A NUL would cut the argument in two for the system: "a" and nothing else.
        {"echo_args", 500, launch + "Invalid argument (os error 22)",
         json::array{"a" + nul + "b", "c"}},
        {"echo_args", 500, launch + "Invalid argument (os error 22)",
         json::string("a" + nul + "b c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = run(c.name, c.arguments);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_FALSE(reply.flag("ok"));
        EXPECT_EQ(reply.text("message"), c.message);
        EXPECT_TRUE(reply.is_null("status") && reply.is_null("id") && reply.is_null("pid"));
        EXPECT_EQ(reply.text("stdout") + reply.text("stderr"), "");
    }
    EXPECT_EQ(state.processes->size(), 0u);

    // "tool" finds tool.exe; a files folder that is gone fails the start.
    EXPECT_EQ(run("tool", json::array{"0", "0", "0", "0"}).status, 200u);
    state.files_folder->set(folders.path() / "gone");
    EXPECT_EQ(run("emit").text("message"), launch + "No such file or directory (os error 2)");
}

TEST_F(RunRoutes, IdsCountOnlySuccessfulStarts) {
    const json::array quick{"0", "0", "0", "0"};
    EXPECT_EQ(run("emit", quick).integer("id"), 1);
    EXPECT_EQ(run("absent").status, 404u);
    EXPECT_EQ(run("../emit").status, 400u);
    folders.write("executable/plain", "not a program");
    EXPECT_EQ(run("plain").status, 500u);
    EXPECT_EQ(run("emit", quick).integer("id"), 2);
}

TEST_F(RunRoutes, CapturesTheNewestMegabyteOfEachStream) {
    Reply started = run("emit", json::array{"3000000", "1000005", "0", "0"});
    ASSERT_EQ(started.status, 200u);
    Reply done = finished(started.integer("id"), 1'000'000, 1'000'000);
    EXPECT_TRUE(done.text("stdout") == pattern(2'000'000, 1'000'000));
    EXPECT_TRUE(done.text("stderr") == pattern(5, 1'000'000));
    EXPECT_EQ(done.integer("status"), 0);
}

TEST_F(RunRoutes, StatusPollsWithoutWaitingAndReapsTheEnd) {
    Reply started = run("emit", json::array{"5", "3", "1000", "3"});
    const std::int64_t id = started.integer("id");
    const std::int64_t pid = started.integer("pid");

    Reply running = status(id);
    EXPECT_EQ(running.status, 200u);
    EXPECT_TRUE(running.flag("ok") && running.flag("running"));
    EXPECT_TRUE(running.is_null("status"));
    EXPECT_EQ(running.integer("pid"), pid);
    EXPECT_EQ(running.text("message"), "Toujours en cours");

    Reply ended = finished(id, 5, 3);
    EXPECT_EQ(ended.integer("status"), 3);
    EXPECT_EQ(ended.integer("pid"), pid);
    EXPECT_EQ(ended.text("stdout"), pattern(0, 5));
    EXPECT_EQ(ended.text("stderr"), pattern(0, 3));
    EXPECT_EQ(ended.text("message"), "Processus terminé");
    EXPECT_TRUE(reaped(pid));
    // Later polls answer from the record; a stop finds it ended and keeps its code.
    EXPECT_EQ(status(id).body, ended.body);
    Reply stopped = stop(id);
    EXPECT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.text("message"), "Déjà terminé");
    EXPECT_EQ(status(id).integer("status"), 3);

    // A program ended by a signal has no exit code: 128 + the signal.
    const std::int64_t killed = run("emit", json::array{"0", "0", "30000", "0"}).integer("id");
    ::kill(static_cast<pid_t>(status(killed).integer("pid")), SIGTERM);
    EXPECT_EQ(finished(killed, 0, 0).integer("status"), 128 + SIGTERM);

    // Output that now begins inside a character reads with U+FFFD there.
    auto record = std::make_shared<ProcessRecord>();
    record->stdout_data.append("\xa9t\xc3");
    record->exit_code = 0;
    state.processes->insert_or_assign(99, record);
    EXPECT_EQ(status(99).text("stdout"), "\ufffdt\ufffd");

    for (std::int64_t unknown : {0, 100}) {
        Reply missing = status(unknown);
        EXPECT_EQ(missing.status, 404u);
        EXPECT_EQ(missing.raw,
                  R"({"ok":false,"running":false,"status":null,"pid":null,"stdout":"",)"
                  R"("stderr":"","message":"id inconnu"})");
        EXPECT_EQ(stop(unknown).status, 404u);
        EXPECT_EQ(stop(unknown).text("message"), "id inconnu");
    }
}

TEST_F(RunRoutes, StopKillsOnceAndMarksTheRecord) {
    const json::array sleeper{"0", "0", "30000", "0"};
    Reply started = run("emit", sleeper);
    const std::int64_t id = started.integer("id");

    Reply stopped = stop(id);
    EXPECT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.raw, R"({"ok":true,"message":"Processus tué"})");
    EXPECT_TRUE(reaped(started.integer("pid")));
    Reply after = status(id);
    EXPECT_FALSE(after.flag("running"));
    EXPECT_EQ(after.integer("status"), -1);
    EXPECT_EQ(after.text("message"), "Processus terminé");
    EXPECT_EQ(stop(id).text("message"), "Déjà terminé");

    // Ended (and reaped) without any poll: still a kill, and the real exit code is lost.
    Reply quick = run("emit", json::array{"0", "0", "0", "7"});
    ASSERT_TRUE(eventually([&] { return reaped(quick.integer("pid")); }));
    EXPECT_EQ(stop(quick.integer("id")).text("message"), "Processus tué");
    EXPECT_EQ(status(quick.integer("id")).integer("status"), -1);
    EXPECT_TRUE(reaped(quick.integer("pid")));
}

TEST_F(RunRoutes, StopAllEndsEveryRunningProgram) {
    const json::array sleeper{"0", "0", "30000", "0"};
    std::vector<Reply> running = {run("emit", sleeper), run("emit", sleeper)};
    Reply ended = run("emit", json::array{"0", "0", "0", "4"});
    finished(ended.integer("id"), 0, 0);

    for (int pass = 0; pass < 2; ++pass) { // the second finds nothing left to do
        Reply all = post("/api/run/stopAll", "");
        EXPECT_EQ(all.status, 200u);
        EXPECT_EQ(all.raw, R"({"ok":true,"message":"Tous les processus ont été arrêtés"})");
        for (const Reply& program : running) {
            EXPECT_EQ(status(program.integer("id")).integer("status"), -1);
            EXPECT_TRUE(reaped(program.integer("pid")));
        }
        EXPECT_EQ(status(ended.integer("id")).integer("status"), 4);
    }
}

// A program that left another running in its group, however it is ended, takes that one
// with it; the record tells the first program's own end, as it would without the other.
TEST_F(RunRoutes, ProgramsLeftBehindEndWithTheProgram) {
    ASSERT_TRUE(test::become_subreaper());
    finished(run("emit", json::array{"0", "0", "0", "0"}).integer("id"), 0, 0);
    const std::size_t descriptors = count_of("fd");

    struct Case {
        const char* name;
        const char* runs_ms; // how long the program runs after leaving the other behind
        enum { Running, EndedUnseen, EndSeen } before;
        const char* route;
        std::string reply;
        std::int64_t status;
    };
    const std::string killed = R"({"ok":true,"message":"Processus tué"})";
    const std::string all = R"({"ok":true,"message":"Tous les processus ont été arrêtés"})";
    const Case cases[] = {
        {"stop while it runs", "30000", Case::Running, "/api/run/stop", killed, -1},
        {"stop after its unseen end", "0", Case::EndedUnseen, "/api/run/stop", killed, -1},
        {"stop after a poll saw its end", "0", Case::EndSeen, "/api/run/stop",
         R"({"ok":true,"message":"Déjà terminé"})", 0},
        {"stopAll while it runs", "30000", Case::Running, "/api/run/stopAll", all, -1},
        {"stopAll after its unseen end", "0", Case::EndedUnseen, "/api/run/stopAll", all, -1},
        {"stopAll after a poll saw its end", "0", Case::EndSeen, "/api/run/stopAll", all, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply started = run("family", json::array{c.runs_ms});
        ASSERT_EQ(started.status, 200u) << started.text("message");
        const std::int64_t id = started.integer("id");
        const int pid = static_cast<int>(started.integer("pid"));
        // Found in its group, not through its output: a poll might see the first one's end.
        int left = 0;
        ASSERT_TRUE(eventually([&] {
            for (int member : test::group_members(pid))
                if (member != pid) left = member;
            return left != 0;
        }));
        if (c.before == Case::EndedUnseen) {
            ASSERT_TRUE(eventually([&] { return reaped(pid); }));
        } else if (c.before == Case::EndSeen) {
            ASSERT_TRUE(eventually([&] { return !status(id).flag("running"); }));
        }
        EXPECT_EQ(::kill(left, 0), 0); // still there

        EXPECT_EQ(post(c.route, R"({"id":)" + std::to_string(id) + "}").raw, c.reply);
        EXPECT_TRUE(test::killed_by_sigkill(test::reap_adopted(left)));
        EXPECT_EQ(test::group_members(pid), std::vector<int>{});
        EXPECT_EQ(status(id).integer("status"), c.status);
        // Both ends of the pipes are gone, so both capture threads have ended.
        EXPECT_TRUE(eventually([&] { return count_of("fd") <= descriptors; }))
            << count_of("fd") << " descriptors, " << descriptors << " before";
    }
}

// Each program is reaped as it ends, whether anybody polls it or not, and its capture threads
// and pipes go with it.
TEST_F(RunRoutes, ManyQuickRunsLeaveNoZombieThreadOrDescriptor) {
    install("/bin/true", "true"); // what costs the time here is loading the started program
    finished(run("true").integer("id"), 0, 0); // the pools and the watcher are made now
    const std::size_t threads = count_of("task");
    const std::size_t descriptors = count_of("fd");

    constexpr int runs = 5000;
    for (int i = 0; i < runs; ++i)
        ASSERT_EQ(run("true").status, 200u) << i;
    EXPECT_TRUE(eventually([] { return zombie_children() == 0; }, 30s))
        << zombie_children() << " zombies";
    EXPECT_TRUE(eventually([&] { return count_of("task") <= threads; }, 30s))
        << count_of("task") << " threads, " << threads << " before";
    EXPECT_TRUE(eventually([&] { return count_of("fd") <= descriptors; }, 30s))
        << count_of("fd") << " descriptors, " << descriptors << " before";
    // Every end was kept for its status.
    EXPECT_EQ(finished(runs + 1, 0, 0).integer("status"), 0);
}

// One POST over a new connection to 127.0.0.1:`port`; the reply's JSON.
json::object post_to(std::uint16_t port, const std::string& target, const std::string& body) {
    Client client(port);
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    client.send(std::move(request));
    return json::parse(client.read().body()).as_object();
}

TEST(RunOnChildServers, EachChildCountsItsOwnIds) {
    TempFolder folders;
    folders.mkdir("executable");
    std::filesystem::copy_file(TEST_EMIT, folders.path() / "executable" / "emit");
    const std::string executables = (folders.path() / "executable").string();
    TestServer main_server(AppState::make(folders.path(), executables, folders.path(),
                                          std::make_shared<ChildServerRegistry>()));
    const std::string quick = R"({"executableName":"emit","arguments":"0 0 0 0"})";
    EXPECT_EQ(post_to(main_server.port(), "/api/run", quick).at("id"), 1);
    EXPECT_EQ(post_to(main_server.port(), "/api/run", quick).at("id"), 2);

    json::object started = post_to(main_server.port(), "/api/newServer",
                                   json::serialize(json::object{{"code", folders.path().string()},
                                                                {"executable", executables}}));
    ASSERT_EQ(started.at("ok"), true) << json::serialize(started);
    const auto child = started.at("port").to_number<std::uint16_t>();
    EXPECT_EQ(post_to(child, "/api/run", quick).at("id"), 1);
    EXPECT_EQ(post_to(child, "/api/run/status", R"({"id":2})").at("message"), "id inconnu");
    EXPECT_EQ(post_to(main_server.port(), "/api/stop", R"({"port":)" + std::to_string(child) + "}")
                  .at("ok"),
              true);
    post_to(main_server.port(), "/api/run/stopAll", ""); // reaps the main server's programs
}

// Lists the descriptors that a program holds.
std::set<int> descriptors_of(std::int64_t pid) {
    std::set<int> fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

TEST(RunInheritance, AStartedProgramHoldsOnlyItsStandardStreams) {
    TempFolder folders;
    folders.mkdir("executable");
    std::filesystem::copy_file(TEST_EMIT, folders.path() / "executable" / "emit");
    // Descriptors that a library opened without close-on-exec, and the server's own sockets
    // (its listener and this request's connection) are all open while the program starts.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    TestServer server(
        AppState::make(folders.path(), folders.path() / "executable", folders.path(), nullptr));
    Client client(server.port());
    client.send(request_to(server, http::verb::post, "/api/run",
                           R"({"executableName":"emit","arguments":"0 0 30000 0"})",
                           "application/json"));
    ClientResponse started = client.read();
    ASSERT_EQ(started.result_int(), 200u) << started.body();
    const std::int64_t pid = json::parse(started.body()).at("pid").to_number<std::int64_t>();

    // The program's loader opens its libraries on further descriptors for a moment; what was
    // inherited would stay.
    std::set<int> fds;
    EXPECT_TRUE(eventually(
        [&] {
            fds = descriptors_of(pid);
            fds.erase(0); // standard input is inherited, whatever it is here
            return fds == std::set<int>{1, 2};
        },
        3s))
        << ::testing::PrintToString(fds);

    client.send(request_to(server, http::verb::post, "/api/run/stopAll", ""));
    EXPECT_EQ(client.read().result_int(), 200u);
    ::close(leaked);
}

} // namespace
} // namespace vantorelle
