// The built program end to end on an X display: it starts from a copy in a temporary folder,
// shows its code folder's page, reloads on the system-wide keys, refuses a second copy and ends
// cleanly when its window is closed or it gets SIGTERM, SIGINT or SIGHUP, ending the programs
// that its pages started.
#include "desktop.hpp"
#include "embed/embed_format.hpp"
#include "platform/system.hpp"
#include "tests/platform/process_groups.hpp"
#include "tests/platform/temp_folder.hpp"
#include "x11_close.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace vantorelle {
namespace {

using namespace test_support;

// A page that paints itself green on its first load in this tab, blue on the second, red after;
// magenta when the tab has history before it (the built-in page it replaced).
constexpr std::string_view counting_page = R"(<!doctype html>
<html><head><script>
const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', loads);
document.documentElement.style.background =
  history.length !== 1 ? '#ff00ff' : ['#00ff00', '#0000ff'][loads - 1] || '#ff0000';
</script></head><body></body></html>
)";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        fs::create_directories(dir_ / "monprojet" / "code");
        fs::copy_file(VANTORELLE_BINARY, executable());
        ASSERT_TRUE(
            platform::write_file(dir_ / "monprojet" / "code" / "index.html", counting_page));
    }
    fs::path executable() const { return dir_ / "monprojet.bin"; }

    const test::TempFolder dir_;
};

TEST_F(WindowTest, ShowsTheCodeFolderReloadsOnBothKeysAndEndsOnClose) {
    Program program(executable(), dir_.path());
    EXPECT_EQ(program.wait_for_line("📂 Répertoire (base) : "),
              "📂 Répertoire (base) : " + (dir_ / "monprojet").string());
    EXPECT_TRUE(is_start_line(program.wait_for_line("🚀 "), "false"))
        << program.stdout_text() << program.stderr_text();

    // Titled by the executable's file name, not the context's "Yarnu App".
    std::string window = window_of("monprojet.bin");
    ASSERT_NE(window, "") << program.stderr_text();
    EXPECT_TRUE(shows(window, "#00FF00")) << pixel(window);

    run({"/usr/bin/xdotool", "key", "F5"});
    EXPECT_TRUE(shows(window, "#0000FF")) << pixel(window);
    run({"/usr/bin/xdotool", "key", "ctrl+r"});
    EXPECT_TRUE(shows(window, "#FF0000")) << pixel(window);

    ASSERT_TRUE(test_support::request_close(std::stoul(window)));
    EXPECT_EQ(program.wait_for_exit(), 0) << program.stderr_text();
}

TEST_F(WindowTest, SecondCopyFindsTheKeysTakenAndStops) {
    Program first(executable(), dir_.path());
    ASSERT_NE(window_of("monprojet.bin"), "") << first.stderr_text();

    Program second(executable(), dir_.path());
    auto code = second.wait_for_exit();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(second.stderr_text().find("error while building yarnu app: "), std::string::npos)
        << second.stderr_text();
    EXPECT_EQ(second.stdout_text().find("🚀"), std::string::npos); // its server never started

    // The first copy still holds its keys.
    run({"/usr/bin/xdotool", "key", "F5"});
    EXPECT_TRUE(shows(window_of("monprojet.bin"), "#0000FF"));
}

TEST_F(WindowTest, PackedCopyUnpacksAndServesItsOwnCode) {
    embed::ZipWriter zip(std::chrono::system_clock::now());
    ASSERT_TRUE(zip.add_entry("code/index.html",
                              "<!doctype html><html style='background:#ff00ff'></html>"));
    auto program = platform::read_file(VANTORELLE_BINARY);
    ASSERT_TRUE(program);
    const fs::path packed = dir_ / "emballe.bin";
    ASSERT_TRUE(platform::write_file(packed, *program + std::string(embed::embed_marker()) +
                                                 std::move(zip).finish()));
    fs::permissions(packed, fs::perms::owner_exec, fs::perm_options::add);

    Program copy(packed, dir_.path());
    EXPECT_TRUE(is_start_line(copy.wait_for_line("🚀 "), "true"))
        << copy.stdout_text() << copy.stderr_text();
    std::string window = window_of("emballe.bin");
    ASSERT_NE(window, "");
    EXPECT_TRUE(shows(window, "#FF00FF")) << pixel(window);
    // The built-in pages were written before the archive replaced index.html.
    EXPECT_TRUE(fs::exists(dir_ / "emballe" / "code" / "explorer.html"));

    ASSERT_TRUE(test_support::request_close(std::stoul(window)));
    EXPECT_EQ(copy.wait_for_exit(), 0) << copy.stderr_text();
}

// TypeScript that the window's engine cannot run as written (decorators of both forms, accessor
// fields, using declarations) runs once the TypeScript step has lowered it: the page paints
// itself green when every module gives what it gives under node, red when one differs, and
// stays white when a module fails to load.
TEST_F(WindowTest, LoweredTypeScriptRunsInTheWindow) {
    const fs::path code = dir_ / "monprojet" / "code";
    fs::create_directories(code / "legacy");
    ASSERT_TRUE(platform::write_file(code / "index.html", R"(<!doctype html>
<html><head><script type="module">
import { result as legacy } from "/legacy/inject";
import { result as standard } from "/standard";
import { result as using } from "/using";
const expected = {
    legacy: "field,method,param 0 db,class,x",
    standard: "accessor:accessor,method:method,private:method,field:field,class:class," +
        "init class,init method,init private,init field,init accessor,2,true,plain",
    using: "body,dispose b,dispose a",
};
const got = { legacy: legacy(), standard: standard(), using: using() };
const ok = Object.keys(expected).every((k) => got[k] === expected[k]);
document.documentElement.style.background = ok ? "#00ff00" : "#ff0000";
</script></head><body></body></html>
)"));
    ASSERT_TRUE(
        platform::write_file(code / "legacy" / "tsconfig.json",
                             R"({ "compilerOptions": { "experimentalDecorators": true } })"));
    ASSERT_TRUE(platform::write_file(code / "legacy" / "inject.ts", R"(const seen: string[] = [];
function Inject(token: string) { return (t: object, k: unknown, i: number) => { seen.push(`param ${i} ${token}`); }; }
function Log(label: string): any { return () => { seen.push(label); }; }
@Log("class")
class Service {
    @Log("field") name = "svc";
    constructor(@Inject("db") private db: string) {}
    @Log("method") get() { return this.db; }
}
export function result() { return [...seen, new Service("x").get()].join(","); }
)"));
    ASSERT_TRUE(platform::write_file(code / "standard.ts", R"(const seen: string[] = [];
function trace(label: string) {
    return (v: unknown, ctx: DecoratorContext) => {
        seen.push(`${label}:${ctx.kind}`);
        ctx.addInitializer(function () { seen.push(`init ${label}`); });
    };
}
@trace("class")
class Box {
    @trace("field") size = 1;
    @trace("accessor") accessor open = true;
    @trace("method") m() { return this.size + this.#p(); }
    @trace("private") #p() { return 1; }
    accessor plain = "plain";
}
export function result() { const b = new Box(); return [...seen, b.m(), b.open, b.plain].join(","); }
)"));
    ASSERT_TRUE(platform::write_file(code / "using.ts",
                                     R"((Symbol as any).dispose ??= Symbol("Symbol.dispose");
const seen: string[] = [];
function res(name: string) { return { [Symbol.dispose]() { seen.push(`dispose ${name}`); } }; }
export function result() {
    {
        using a = res("a"), b = res("b");
        seen.push("body");
    }
    return seen.join(",");
}
)"));

    Program program(executable(), dir_.path());
    std::string window = window_of("monprojet.bin");
    ASSERT_NE(window, "") << program.stderr_text();
    EXPECT_TRUE(shows(window, "#00FF00")) << pixel(window) << program.stderr_text();

    ASSERT_TRUE(test_support::request_close(std::stoul(window)));
    EXPECT_EQ(program.wait_for_exit(), 0) << program.stderr_text();
}

TEST_F(WindowTest, PageOpensAWindowThatItsOpenerSeesClosed) {
    // Yellow while the opened window is open (small, so that it leaves the main window's pixel
    // uncovered), then cyan once the opener sees it closed and the user confirmed.
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "index.html", R"(<!doctype html>
<html><head><script>
const opened = window.open('/fille.html', 'fille', 'width=60,height=60');
document.documentElement.style.background = opened ? '#ffff00' : '#000000';
const poll = setInterval(() => {
  if (!opened.closed) return;
  clearInterval(poll);
  document.documentElement.style.background = confirm('Fermée ?') ? '#00ffff' : '#ff00ff';
}, 100);
</script></head><body></body></html>
)"));
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "fille.html",
                                     "<!doctype html><title>Fille ouverte</title>"));

    Program program(executable(), dir_.path());
    std::string main_window = window_of("monprojet.bin");
    std::string opened = window_of("Fille ouverte");
    ASSERT_NE(opened, "") << program.stderr_text();
    EXPECT_TRUE(shows(main_window, "#FFFF00")) << pixel(main_window);

    // Closing it is no close request of the application: the program goes on.
    ASSERT_TRUE(test_support::request_close(std::stoul(opened)));
    // WebKit shows the dialog inside the page; Return accepts it once it is there.
    EXPECT_TRUE(eventually([&] {
        run({"/usr/bin/xdotool", "key", "Return"});
        return pixel(main_window) == "#00FFFF";
    })) << pixel(main_window);
    EXPECT_FALSE(program.wait_for_exit(0ms));
}

TEST_F(WindowTest, PageReopeningANameGetsTheSameWindow) {
    // Yellow when the second window.open of the name returned the window of the first.
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "index.html", R"(<!doctype html>
<html><head><script>
const first = window.open('/fille.html', 'fille', 'width=60,height=60');
setTimeout(() => {
  const again = window.open('/autre.html', 'fille');
  document.documentElement.style.background = first && again === first ? '#ffff00' : '#000000';
}, 500);
</script></head><body></body></html>
)"));
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "fille.html",
                                     "<!doctype html><title>Fille ouverte</title>"));
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "autre.html",
                                     "<!doctype html><title>Autre page</title>"));

    Program program(executable(), dir_.path());
    std::string main_window = window_of("monprojet.bin");
    EXPECT_TRUE(shows(main_window, "#FFFF00")) << pixel(main_window);
    // The one window now shows the second page; no other window bears the first page.
    std::string opened = window_of("Autre page");
    ASSERT_NE(opened, "") << program.stderr_text();
    EXPECT_EQ(run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Fille ouverte$"}),
              "");
}

// True when something accepts connections on 127.0.0.1:`port`.
bool listens(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           0;
}

TEST_F(WindowTest, PageStartsAChildServerOpensItAndStopsItByPort) {
    // Yellow while the child's window is open, then cyan once the child server, stopped by its
    // port through the main server, has answered.
    const fs::path child = dir_ / "enfant";
    fs::create_directories(child);
    ASSERT_TRUE(platform::write_file(
        child / "index.html",
        "<!doctype html><script>document.title = 'Enfant ' + location.port;</script>"));
    ASSERT_TRUE(platform::write_file(dir_ / "monprojet" / "code" / "index.html", R"(<!doctype html>
<html><head><script>
const post = async (path, body) => (await fetch(path, {
  method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)
})).json();
(async () => {
  const started = await post('/api/newServer', {code: ')" + child.string() + R"(',
                                                executable: ')" + child.string() + R"('});
  const opened = window.open('http://127.0.0.1:' + started.port + '/', 'enfant',
                             'width=60,height=60');
  document.documentElement.style.background = opened ? '#ffff00' : '#000000';
  const poll = setInterval(async () => {
    if (!opened.closed) return;
    clearInterval(poll);
    const stopped = await post('/api/stop', {port: started.port});
    document.documentElement.style.background = stopped.ok ? '#00ffff' : '#ff00ff';
  }, 100);
})();
</script></head><body></body></html>
)"));

    Program program(executable(), dir_.path());
    const std::string start = program.wait_for_line("🚀 ");
    std::string main_window = window_of("monprojet.bin");
    // The child's page names the port that it was served from.
    std::string opened;
    ASSERT_TRUE(eventually([&] {
        opened = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Enfant [0-9]+$"});
        return !opened.empty();
    })) << program.stderr_text();
    opened = opened.substr(0, opened.find('\n'));
    const std::string title = run({"/usr/bin/xdotool", "getwindowname", opened});
    const auto port = static_cast<std::uint16_t>(std::stoul(title.substr(title.find(' ') + 1)));
    EXPECT_EQ(start.find(":" + std::to_string(port) + "/"), std::string::npos) << start;
    EXPECT_TRUE(listens(port));
    EXPECT_TRUE(shows(main_window, "#FFFF00")) << pixel(main_window);

    ASSERT_TRUE(test_support::request_close(std::stoul(opened)));
    EXPECT_TRUE(shows(main_window, "#00FFFF")) << pixel(main_window) << program.stderr_text();
    EXPECT_EQ(program.wait_for_line("🛑 "),
              "🛑 child server " + std::to_string(port) + " stopped");
    EXPECT_FALSE(listens(port));

    ASSERT_TRUE(test_support::request_close(std::stoul(main_window)));
    EXPECT_EQ(program.wait_for_exit(), 0) << program.stderr_text();
}

// The processes whose parent is `parent`, by their command name.
std::vector<int> children_named(int parent, std::string_view name) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = platform::read_file(entry.path() / "stat"); // "pid (comm) state ppid ..."
        if (!stat) continue;
        const auto open = stat->find('('), close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat->substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat->substr(open + 1, close - open - 1) == name)
            pids.push_back(std::stoi(pid));
    }
    return pids;
}

// Its pages start a program on the main server and one on a child server, each of which leaves
// a second program running in its group. However the application is asked to end (its window
// closed, or a signal as from a logout, kill, Ctrl+C or a closed terminal), it stops them all
// the same way and exits: 0 after the close, 128 + the signal after a signal.
TEST_F(WindowTest, EndingTheApplicationEndsThePrograms) {
    // Orphans come to this process rather than to init: a program that the application left
    // running, or ended without reaping, is then still to be seen here after it exits.
    ASSERT_TRUE(test::become_subreaper());
    const fs::path base = dir_ / "monprojet";
    const fs::path child_code = dir_ / "enfant";
    fs::create_directories(base / "executable");
    fs::create_directories(child_code);
    fs::copy_file(TEST_FAMILY, base / "executable" / "sleeper");
    // Both pages run the sleeper on their own server; the main page also starts the child
    // server and opens its page.
    const std::string script = R"(<!doctype html><script>
const post = async (path, body) => (await fetch(path, {
  method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)
})).json();
const sleeper = () => post('/api/run', {executableName: 'sleeper', arguments: ['60000']});
)";
    ASSERT_TRUE(platform::write_file(child_code / "index.html", script + "sleeper();</script>"));
    const std::string folders = "{code: '" + child_code.string() + "', executable: '" +
                                (base / "executable").string() + "'}";
    ASSERT_TRUE(platform::write_file(base / "code" / "index.html", script + R"((async () => {
  await sleeper();
  const child = await post('/api/newServer', )" + folders + R"();
  window.open('http://127.0.0.1:' + child.port + '/', 'enfant', 'width=60,height=60');
})();
</script>)"));

    struct Case {
        const char* name;
        int signal; // 0: the window's close button
        int exit_code;
    };
    const Case cases[] = {
        {"window closed", 0, 0},
        {"SIGTERM", SIGTERM, 128 + SIGTERM},
        {"SIGINT", SIGINT, 128 + SIGINT},
        {"SIGHUP", SIGHUP, 128 + SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(executable(), dir_.path());
        std::vector<int> started;
        // Two pages in turn, the second in a window of its own: slow on a busy machine.
        ASSERT_TRUE(eventually(
            [&] {
                started = children_named(program.pid(), "sleeper");
                return started.size() == 2;
            },
            40s))
            << started.size() << " started\n"
            << program.stderr_text();
        std::vector<int> left;
        for (int pid : started) {
            std::vector<int> group;
            ASSERT_TRUE(eventually([&] { return (group = test::group_members(pid)).size() == 2; }));
            std::ranges::copy_if(group, std::back_inserter(left), [&](int p) { return p != pid; });
        }

        // Each holds its three standard streams and nothing else of the application's: not its
        // sockets, not the descriptors that the page engine opened. (Its loader opens libraries
        // on further descriptors for a moment; what was inherited would stay.)
        std::vector<std::string> fds;
        EXPECT_TRUE(eventually(
            [&] {
                fds.clear();
                for (const auto& entry :
                     fs::directory_iterator("/proc/" + std::to_string(started[0]) + "/fd"))
                    fds.push_back(entry.path().filename().string());
                std::ranges::sort(fds);
                return fds == std::vector<std::string>{"0", "1", "2"};
            },
            3s))
            << ::testing::PrintToString(fds);

        if (c.signal)
            ASSERT_EQ(::kill(program.pid(), c.signal), 0);
        else
            ASSERT_TRUE(test_support::request_close(std::stoul(window_of("monprojet.bin"))));
        EXPECT_EQ(program.wait_for_exit(), c.exit_code) << program.stderr_text();
        // It exited with that code: no signal ended it on the spot.
        EXPECT_TRUE(program.exit_status() && program.exit_status()->exited());
        for (int pid : left)
            EXPECT_TRUE(test::killed_by_sigkill(test::reap_adopted(pid))) << pid;
        for (int pid : started) {
            // Gone, not a zombie: the application killed and reaped it before it ended.
            EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
            EXPECT_EQ(test::group_members(pid), std::vector<int>{}) << pid;
        }
    }
}

} // namespace
} // namespace vantorelle
