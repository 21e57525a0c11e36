// Child servers through a real HTTP client: starting them on chosen and fixed ports, the
// refusals, stopping them by port or from their own pages, the graceful end with a request in
// flight, and the programs that they started.
#include "api/processes.hpp"
#include "src/child_servers.hpp"
#include "support.hpp"
#include "tests/platform/process_groups.hpp"

#include <boost/json/parse.hpp>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantorelle {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Collects what the process writes on its standard output while it lives, and copies it on to
// the real standard output, so that the test's own messages stay visible.
class StdoutLines {
public:
    // Descriptor 1 is pointed at the pipe's write end and saved_ keeps a duplicate of the real
    // output, so the reader sees everything written to descriptor 1 from here on.
    StdoutLines() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        // Each chunk goes to the real output first, then is appended under the mutex and waiters
        // are woken; the loop stops when read returns 0, once no writer is left, or fails.
        reader_ = std::thread([this, in = ends[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
                (void)::write(saved_, buffer, static_cast<std::size_t>(n));
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            ::close(in);
        });
    }
    ~StdoutLines() {
        // Text still buffered in the C stream is flushed into the pipe before the pipe's write end
        // is replaced, or it would reach neither the reader nor the screen.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO); // the pipe's last writer goes: the reader ends
        reader_.join();
        ::close(saved_);
    }
    StdoutLines(const StdoutLines&) = delete;
    StdoutLines& operator=(const StdoutLines&) = delete;

    bool has_line(const std::string& line) {
        std::lock_guard lock(mutex_);
        return count(line) > 0;
    }
    // Waits up to 10 s until `line` has been written `times` times.
    bool wait_for_line(const std::string& line, std::size_t times = 1) {
        std::unique_lock lock(mutex_);
        // The predicate is checked again on each notify; false means 10 s passed with fewer
        // matches.
        return changed_.wait_for(lock, 10s, [&] { return count(line) >= times; });
    }

private:
    std::size_t count(const std::string& line) const {
        // The leading newline lets the first line match; the needle needs a newline on both sides,
        // so a line still being written, or one merely containing `line`, is not counted.
        // Searching on from at + 1 lets equal lines in a row share a newline: "x\nx\n" counts x
        // twice.
        const std::string text = "\n" + text_, needle = "\n" + line + "\n";
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    int saved_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

std::string host_of(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

http::request<http::string_body> request_on(std::uint16_t port, http::verb method,
                                            std::string target, std::string body = {}) {
    // 11 is HTTP/1.1 in Beast's numbering.
    http::request<http::string_body> request{method, target, 11};
    // The Host names the port the request goes to, which the child servers check against their
    // own.
    request.set(http::field::host, host_of(port));
    if (method == http::verb::post) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    // prepare_payload sets the length headers from the body.
    request.prepare_payload();
    return request;
}

// One request on a connection of its own.
ClientResponse exchange(std::uint16_t port, http::request<http::string_body> request) {
    Client client(port);
    client.send(std::move(request));
    return client.read();
}

ClientResponse post(std::uint16_t port, const std::string& path, const std::string& body) {
    return exchange(port, request_on(port, http::verb::post, path, body));
}

std::string get(std::uint16_t port, const std::string& path) {
    return exchange(port, request_on(port, http::verb::get, path)).body();
}

// The exact JSON the servers must send, member order included; message is copied in as it stands,
// so any escaping it needs is already in it. (true, 8080, "x") gives
// {"ok":true,"port":8080,"message":"x"}.
std::string server_reply(bool ok, std::optional<std::uint16_t> port, const std::string& message) {
    return std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"port":)" +
           (port ? std::to_string(*port) : "null") + R"(,"message":")" + message + "\"}";
}

std::string stopped_line(std::uint16_t port) {
    return "🛑 child server " + std::to_string(port) + " stopped";
}

// Connecting is the whole probe: a refused connection throws, meaning nothing listens.
bool listens(std::uint16_t port) {
    try {
        Client probe(port);
        return true;
    } catch (const boost::system::system_error&) {
        return false;
    }
}

// The stop reaches the server a moment after its answer: waits up to 5 s for the listener to
// close.
bool stops_listening(std::uint16_t port) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
        if (!listens(port)) return true;
    return false;
}

// A port that nothing listens on right now.
std::uint16_t free_port() {
    // Port 0 lets the system choose a free port; the acceptor closes on return, so the port is
    // free again but something else could take it before the test binds it.
    net::io_context io;
    tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

class ChildServers : public ::testing::Test {
protected:
    // The two index.html texts differ, so a GET of / tells which server answered; the child folder
    // also holds the executable folder that new_server_body names and the big file.
    ChildServers() {
        main_code.write("index.html", "main");
        child_code.write("index.html", "child");
        child_code.mkdir("executable");
        child_code.write("big.bin", big_file);
    }

    // Starts a child server over `child_code` from the main server; returns its port.
    std::uint16_t start_child(const std::string& port_member = "") {
        ClientResponse response =
            post(server.port(), "/api/newServer", new_server_body(port_member));
        EXPECT_EQ(response.result_int(), 200) << response.body();
        // Port 0 means the start failed; the reply is then not parsed.
        if (response.result_int() != 200) return 0;
        // The port is read from the reply first, since the expected reply text contains it.
        auto port = boost::json::parse(response.body()).at("port").to_number<std::uint16_t>();
        EXPECT_EQ(response.body(), server_reply(true, port,
                                                "Nouveau serveur lancé sur http://127.0.0.1:" +
                                                    std::to_string(port)));
        return port;
    }

    std::string new_server_body(const std::string& port_member = "") const {
        // port_member goes inside the object as it stands, so it starts with a comma, as in
        // ,"port":0; paths are put in without JSON escaping.
        return R"({"code":")" + child_code.path().string() + R"(","executable":")" +
               (child_code.path() / "executable").string() + "\"" + port_member + "}";
    }

    // Stops the child on `port` by its port from the main server and waits for its end.
    void stop_child(std::uint16_t port) {
        EXPECT_EQ(
            post(server.port(), "/api/stop", port_body(port)).body(),
            server_reply(true, port, "Demande d'arrêt envoyée au serveur " + std::to_string(port)));
        // The stop line on the standard output marks the child's end, which comes after the reply.
        EXPECT_TRUE(out.wait_for_line(stopped_line(port)));
    }

    static std::string port_body(std::uint16_t port) {
        return R"({"port":)" + std::to_string(port) + "}";
    }

    std::shared_ptr<StopSlot> slot_of(std::uint16_t port) const {
        // An unknown port gives an empty optional, turned into a null pointer so tests can use the
        // result as a bool.
        return main_state.child_servers->find(port).value_or(nullptr);
    }

    // Big enough that its answer cannot sit whole in the sockets' buffers: the server is still
    // writing it while the client has not read it.
    const std::string big_file = std::string(32 << 20, 'b');
    // Members are built in order: out first, so output is captured before any server starts, and
    // main_state before server, which uses it; destruction runs in reverse, server before the
    // folders.
    StdoutLines out;
    TempFolder main_code;
    TempFolder child_code;
    AppState main_state = state_for(main_code.path());
    TestServer server{main_state};
};

// A GET of the big file whose header has arrived and whose body the server is still sending.
class SlowDownload {
public:
    // Only the header is read, leaving the body in the socket; body_limit(none) lifts Beast's
    // default limit so the 32 MiB body can be read later.
    explicit SlowDownload(std::uint16_t port) : client_(port) {
        client_.send(request_on(port, http::verb::get, "/big.bin"));
        parser_.body_limit(boost::none);
        http::read_header(client_.socket(), buffer_, parser_);
    }
    const http::response_parser<http::string_body>& header() const { return parser_; }

    // Reads the rest of the answer.
    ClientResponse finish() {
        // The same buffer and parser keep the bytes already read past the header.
        http::read(client_.socket(), buffer_, parser_);
        return parser_.release();
    }
    bool closed_after() {
        char byte;
        boost::system::error_code ec;
        // True only when the next read finds end of file without a byte: the server closed the
        // connection after its answer.
        return client_.socket().read_some(net::buffer(&byte, 1), ec) == 0 && ec == net::error::eof;
    }

private:
    Client client_;
    boost::beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
};

TEST_F(ChildServers, StartOnAChosenOrFixedPortAndServeTheirOwnFolder) {
    const std::uint16_t fixed = free_port();
    const std::string fixed_member = ",\"port\":" + std::to_string(fixed);
    // Absent, null, 0 and a fixed port; only the fixed one is checked against a known number.
    for (const std::string& member : {std::string(), std::string(R"(,"port":null)"),
                                      std::string(R"(,"port":0)"), fixed_member}) {
        SCOPED_TRACE(member);
        const std::uint16_t port = start_child(member);
        ASSERT_NE(port, 0);
        EXPECT_NE(port, server.port());
        if (member == fixed_member) {
            EXPECT_EQ(port, fixed);
        }
        ASSERT_TRUE(slot_of(port));

        EXPECT_EQ(get(port, "/"), "child");
        EXPECT_EQ(get(server.port(), "/"), "main");
        // The child guards its requests with its own port.
        auto foreign_host = request_on(port, http::verb::get, "/");
        foreign_host.set(http::field::host, host_of(server.port()));
        // A Host naming another server's port is refused with 403.
        EXPECT_EQ(exchange(port, foreign_host).result_int(), 403);
        auto foreign_origin = request_on(port, http::verb::post, "/api/stop", "{}");
        foreign_origin.set(http::field::origin, "http://" + host_of(server.port()));
        // The refused stop did nothing: the stop_child below still gets an accepted answer.
        EXPECT_EQ(exchange(port, foreign_origin).body(), "Requête refusée : origine non autorisée");

        stop_child(port);
        EXPECT_FALSE(listens(port));
        // After the stop line the port no longer listens and its slot has left the registry.
        EXPECT_FALSE(slot_of(port));
    }
}

TEST_F(ChildServers, RefuseWhatIsNotAFolderAndRegisterNothing) {
    const std::string code = child_code.path().string();
    const std::string file = (child_code.path() / "index.html").string();
    const std::string missing = (child_code.path() / "missing").string();
    struct Case {
        std::string code, executable, message;
    };
    // A file as code with an empty executable names only code, so code is checked first.
    const Case cases[] = {
        {"", code, "'code' n'est pas un dossier: "},
        {missing, code, "'code' n'est pas un dossier: " + missing},
        {file, "", "'code' n'est pas un dossier: " + file},
        {code, "", "'executable' n'est pas un dossier: "},
        {code, file, "'executable' n'est pas un dossier: " + file},
        // The system would stop reading each at the NUL, at an existing folder. (The message
        // holds the NUL as JSON writes it.)
        {code + "\\u0000x", code, "'code' n'est pas un dossier: " + code + "\\u0000x"},
        {code, code + "\\u0000x", "'executable' n'est pas un dossier: " + code + "\\u0000x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ClientResponse response =
            post(server.port(), "/api/newServer",
                 R"({"code":")" + c.code + R"(","executable":")" + c.executable + "\"}");
        // Each refusal is a 400 with a JSON body whose port is null.
        EXPECT_EQ(response.result_int(), 400);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        EXPECT_EQ(response.body(), server_reply(false, std::nullopt, c.message));
    }
    // No refused request left an entry.
    EXPECT_EQ(main_state.child_servers->size(), 0u);
}

TEST_F(ChildServers, BindFailureLeavesTheServerOnThatPortUntouched) {
    const std::uint16_t child = start_child();
    // The child itself asks for a server on a port in use, its own and then the main one's; the
    // bind fails and the reply carries the system's text and error number.
    for (std::uint16_t taken : {child, server.port()}) {
        SCOPED_TRACE(taken);
        ClientResponse response =
            post(child, "/api/newServer", new_server_body(",\"port\":" + std::to_string(taken)));
        EXPECT_EQ(response.result_int(), 500);
        EXPECT_EQ(response.body(), server_reply(false, std::nullopt,
                                                "Bind échoué sur le port " + std::to_string(taken) +
                                                    ": Address already in use (os error 98)"));
    }
    // The failed starts registered nothing, and both servers still answer with their own page.
    EXPECT_EQ(main_state.child_servers->size(), 1u);
    EXPECT_EQ(get(child, "/"), "child");
    EXPECT_EQ(get(server.port(), "/"), "main");
    stop_child(child);
}

TEST_F(ChildServers, TwoChildrenOfOneFolderHaveTheirOwnProcessRegistries) {
    const std::uint16_t first = start_child();
    const std::uint16_t second = start_child();
    ASSERT_NE(first, second);
    EXPECT_EQ(get(first, "/"), "child");
    EXPECT_EQ(get(second, "/"), "child");
    auto first_slot = slot_of(first), second_slot = slot_of(second);
    ASSERT_TRUE(first_slot && second_slot);
    // Same folder, yet each child has its own process registry, apart from each other's and from
    // the main one's.
    EXPECT_NE(first_slot->processes, second_slot->processes);
    EXPECT_NE(first_slot->processes, main_state.processes);
    stop_child(first);
    EXPECT_EQ(get(second, "/"), "child");
    stop_child(second);
}

TEST_F(ChildServers, StopByPortFromAnyServerOrWithoutPortFromTheChildItself) {
    const std::uint16_t first = start_child();
    const std::uint16_t second = start_child();

    // The main server can be stopped neither without a port nor by its own.
    EXPECT_EQ(
        post(server.port(), "/api/stop", "{}").body(),
        server_reply(false, std::nullopt,
                     "Ce serveur ne peut pas être arrêté via /api/stop sans préciser { port }"));
    // The main server's own port is not in child_servers, so a stop by it is a 404.
    ClientResponse main_port = post(server.port(), "/api/stop", port_body(server.port()));
    EXPECT_EQ(main_port.result_int(), 404);
    EXPECT_EQ(main_port.body(),
              server_reply(false, server.port(), "Serveur inconnu (port non enregistré)"));
    EXPECT_EQ(get(server.port(), "/"), "main");

    // One child stops another by its port.
    EXPECT_EQ(
        post(second, "/api/stop", port_body(first)).body(),
        server_reply(true, first, "Demande d'arrêt envoyée au serveur " + std::to_string(first)));
    EXPECT_TRUE(out.wait_for_line(stopped_line(first)));
    // Once the stop line appeared, the port is unknown: 404.
    ClientResponse after_end = post(second, "/api/stop", port_body(first));
    EXPECT_EQ(after_end.result_int(), 404);
    EXPECT_EQ(after_end.body(),
              server_reply(false, first, "Serveur inconnu (port non enregistré)"));

    // A child stops itself: its answer still arrives, then the connection closes.
    Client own(second);
    own.send(request_on(second, http::verb::post, "/api/stop", "{}"));
    ClientResponse self = own.read();
    EXPECT_EQ(self.body(), server_reply(true, second, "Demande d'arrêt envoyée (ce serveur)"));
    EXPECT_TRUE(own.closed_cleanly());
    EXPECT_TRUE(out.wait_for_line(stopped_line(second)));
    EXPECT_FALSE(listens(second));
    // Both children gone, the registry is empty.
    EXPECT_EQ(main_state.child_servers->size(), 0u);
}

TEST_F(ChildServers, StopLetsTheRequestInFlightFinishAndRefusesNewConnections) {
    const std::uint16_t port = start_child();
    // A request stays in flight: its header arrived while 32 MiB of body still wait to be sent.
    SlowDownload download(port);
    EXPECT_EQ(download.header().get().result_int(), 200);

    const std::string first = post(server.port(), "/api/stop", port_body(port)).body();
    // A second stop while the first is under way is accepted with another message.
    const std::string second = post(server.port(), "/api/stop", port_body(port)).body();
    EXPECT_EQ(first, server_reply(true, port,
                                  "Demande d'arrêt envoyée au serveur " + std::to_string(port)));
    EXPECT_EQ(second, server_reply(true, port, "Déjà en cours d'arrêt ou arrêté"));

    EXPECT_TRUE(stops_listening(port));
    std::this_thread::sleep_for(100ms);
    // The listener closed but the server waits for the request in flight: 100 ms later there is
    // still no stop line and the slot stays.
    EXPECT_FALSE(out.has_line(stopped_line(port)));
    EXPECT_TRUE(slot_of(port)); // registered until the end

    ClientResponse answer = download.finish();
    EXPECT_EQ(answer.body().size(), big_file.size());
    // == rather than EXPECT_EQ, so a mismatch does not print 32 MiB.
    EXPECT_TRUE(answer.body() == big_file);
    // The server closes the connection after the answer, then writes its stop line.
    EXPECT_TRUE(download.closed_after());

    EXPECT_TRUE(out.wait_for_line(stopped_line(port)));
    ClientResponse after_end = post(server.port(), "/api/stop", port_body(port));
    EXPECT_EQ(after_end.result_int(), 404);
    EXPECT_EQ(after_end.body(), server_reply(false, port, "Serveur inconnu (port non enregistré)"));
}

TEST_F(ChildServers, AServerStartedOnThePortOfAnEndingOneStaysStoppable) {
    const std::uint16_t port = start_child();
    SlowDownload download(port);
    auto ending = slot_of(port);
    EXPECT_EQ(post(server.port(), "/api/stop", port_body(port)).result_int(), 200);

    // The ending server no longer listens: a new one takes its port and its registry entry.
    ASSERT_TRUE(stops_listening(port));
    // Once the ending server stopped listening, a new child can bind its port and take its slot
    // though the old one still runs.
    EXPECT_EQ(start_child(",\"port\":" + std::to_string(port)), port);
    EXPECT_NE(slot_of(port), ending);

    EXPECT_EQ(download.finish().body().size(), big_file.size());
    EXPECT_TRUE(out.wait_for_line(stopped_line(port)));
    // The old server's end leaves the new server's slot in place.
    EXPECT_NE(slot_of(port), nullptr);
    EXPECT_EQ(get(port, "/"), "child");
    EXPECT_EQ(
        post(server.port(), "/api/stop", port_body(port)).body(),
        server_reply(true, port, "Demande d'arrêt envoyée au serveur " + std::to_string(port)));
    // The second stop line for this port is the new server's.
    EXPECT_TRUE(out.wait_for_line(stopped_line(port), 2));
}

// A started program as the process runner registers it, with a second one that it left
// running in its group.
struct Sleeper {
    std::shared_ptr<ProcessRecord> record;
    int left = 0;
};

// sh puts one sleep in the background and execs another, so the record's pid becomes a sleep and a
// second one stays in its group; the loop watches the group for up to 10 s, since the second
// appears only after sh forks.
Sleeper register_sleeper(ProcessRegistry& registry, std::uint64_t id) {
    auto child = platform::ChildProcess::spawn(
        {.executable = "/bin/sh", .arguments = {"-c", "sleep 30 & exec sleep 30"}});
    EXPECT_TRUE(child);
    auto record = std::make_shared<ProcessRecord>();
    const int pid = child->pid();
    record->pid = static_cast<std::uint32_t>(pid);
    record->group = child->group();
    record->child.emplace(std::move(*child));
    registry.insert_or_assign(id, record);
    Sleeper sleeper{record};
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !sleeper.left && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
        for (int member : group_members(pid))
            if (member != pid) sleeper.left = member;
    EXPECT_NE(sleeper.left, 0);
    return sleeper;
}

// The program was killed and reaped, and the one it left behind was killed too.
bool killed_and_reaped(const Sleeper& sleeper) {
    // Signal 0 sends nothing and only checks that the pid exists; ESRCH means even its zombie was
    // collected. The left-behind sleep became this process's child when its parent died, so
    // reap_adopted sees how it ended.
    const ProcessRecord& record = *sleeper.record;
    return !record.child && record.exit_code == -1 &&
           ::kill(static_cast<pid_t>(*record.pid), 0) == -1 && errno == ESRCH &&
           killed_by_sigkill(reap_adopted(sleeper.left));
}

TEST_F(ChildServers, ProgramsOfAChildEndWithIt) {
    // As subreaper this process inherits the left-behind sleep, so its end can be collected and
    // checked.
    ASSERT_TRUE(become_subreaper());
    const std::uint16_t port = start_child();
    auto sleeper = register_sleeper(*slot_of(port)->processes, 1);
    // Stopping the child server must end the programs in its own registry too.
    stop_child(port);
    EXPECT_TRUE(killed_and_reaped(sleeper));
}

TEST_F(ChildServers, AtExitProgramsOfEveryServerAreStopped) {
    ASSERT_TRUE(become_subreaper());
    const std::uint16_t first = start_child();
    const std::uint16_t second = start_child();
    // Each registry is separate, so all three sleepers can use id 1.
    auto sleepers = {register_sleeper(*main_state.processes, 1),
                     register_sleeper(*slot_of(first)->processes, 1),
                     register_sleeper(*slot_of(second)->processes, 1)};
    // One call must reach the main registry and every child server's.
    stop_all_servers_processes(main_state);
    for (const auto& sleeper : sleepers)
        EXPECT_TRUE(killed_and_reaped(sleeper));
}

} // namespace
} // namespace vantorelle
