// Packing end to end on an X display: a running copy of the program packs a code folder and a
// program folder through /api/embed; the output, started from a fresh folder, unpacks itself,
// shows the packed page with its TypeScript module run, and runs the packed program through its
// own control interface.
#include "platform/system.hpp"
#include "tests/platform/temp_folder.hpp"
#include "tests/src/desktop.hpp"
#include "tests/src/x11_close.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test_support;
namespace http = boost::beast::http;
namespace net = boost::asio;

// The page colours itself from its module, which uses a type annotation: the colour shows only
// when the module was transpiled and ran.
constexpr std::string_view packed_page = R"(<!doctype html>
<html><head><script type="module" src="/main.ts"></script></head><body></body></html>
)";
constexpr std::string_view packed_module = R"(const colour: string = '#ff00ff';
document.documentElement.style.background = colour;
)";
constexpr std::string_view packed_script = "#!/bin/sh\necho \"bonjour $1\"\n";

// The port of a start line "🚀 Static server on http://127.0.0.1:PORT/?hasEmbeding=...".
unsigned short port_of(const std::string& line) {
    const auto colon = line.find(':', line.find("127.0.0.1"));
    return static_cast<unsigned short>(std::stoul(line.substr(colon + 1)));
}

// POSTs a JSON body to the program's own server; the status and the body of the answer.
std::pair<unsigned, std::string> post(unsigned short port, std::string target, std::string body) {
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body()};
}

// Starts "salut.sh monde" through the program's /api/run and polls /api/run/status until it has
// ended and its line is in; what it wrote, or the answer that went wrong.
std::string run_through_api(unsigned short port) {
    const auto [status, body] =
        post(port, "/api/run", R"({"executableName":"salut.sh","arguments":["monde"]})");
    if (status != 200) return "/api/run answered " + std::to_string(status) + ": " + body;
    const std::string id =
        std::to_string(boost::json::parse(body).at("id").to_number<std::uint64_t>());
    std::string out;
    eventually([&] {
        const auto [polled, reply] = post(port, "/api/run/status", "{\"id\":" + id + "}");
        const auto json = boost::json::parse(reply);
        out = std::string(json.at("stdout").as_string());
        // The output is read on threads of its own: it may come in just after the end is seen.
        return polled == 200 && !json.at("running").as_bool() && out.ends_with('\n');
    });
    return out;
}

std::string json_string(const fs::path& path) {
    return "\"" + path.native() + "\""; // the test's folders need no escaping
}

class PackedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        for (const char* folder : {"app", "project/code", "project/tools", "out", "fresh"})
            fs::create_directories(dir_ / folder);
        fs::copy_file(VANTORELLE_BINARY, dir_ / "app/vantorelle.bin");
        write(dir_ / "project/code/index.html", packed_page);
        write(dir_ / "project/code/main.ts", packed_module);
        write(dir_ / "project/tools/salut.sh", packed_script);
        // The default executable folder is the program's own: the script goes there too.
        write(dir_ / "app/salut.sh", packed_script);
    }
    static void write(const fs::path& file, std::string_view bytes) {
        ASSERT_TRUE(platform::write_file(file, bytes));
    }

    // Starts the program in `folder`, waits for its window, runs `with` on its server's port,
    // then closes the window and waits for the program to end.
    template <typename Fn>
    void with_running(const fs::path& program, std::string_view embedding, Fn&& with) {
        Program running(program, program.parent_path());
        const std::string start = running.wait_for_line("🚀 ");
        ASSERT_TRUE(is_start_line(start, embedding))
            << running.stdout_text() << running.stderr_text();
        const std::string window = window_of(program.filename().native());
        ASSERT_NE(window, "") << running.stderr_text();
        with(port_of(start), window);
        ASSERT_TRUE(test_support::request_close(std::stoul(window)));
        EXPECT_EQ(running.wait_for_exit(), 0) << running.stderr_text();
    }

    const test::TempFolder dir_;
};

TEST_F(PackedWindow, APackedOutputStartsElsewhereWithItsOwnCodeAndPrograms) {
    struct Case {
        const char* name;
        std::string executable; // as sent; empty for the program's own folder
    };
    const Case cases[] = {
        {"given executable folder", (dir_ / "project/tools").native()},
        {"default executable folder", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir_ / "out/monprojet.bin";
        with_running(dir_ / "app/vantorelle.bin", "false", [&](unsigned short port, auto&&) {
            const auto [status, body] =
                post(port, "/api/embed",
                     "{\"code\":" + json_string(dir_ / "project/code") + ",\"executable\":\"" +
                         c.executable + "\",\"output\":" + json_string(output) + "}");
            EXPECT_EQ(status, 200u);
            EXPECT_EQ(body, R"({"ok":true,"message":"Exécutable créé: )" + output.native() + "\"}");
        });
        EXPECT_NE(fs::status(output).permissions() & fs::perms::owner_exec, fs::perms::none);

        // A fresh folder holds nothing but the output.
        fs::remove_all(dir_ / "fresh");
        fs::create_directories(dir_ / "fresh");
        const fs::path copy = dir_ / "fresh/monprojet.bin";
        fs::copy_file(output, copy);
        with_running(copy, "true", [&](unsigned short port, const std::string& window) {
            EXPECT_TRUE(shows(window, "#FF00FF")) << pixel(window);
            EXPECT_EQ(run_through_api(port), "bonjour monde\n");
        });

        const fs::path base = dir_ / "fresh/monprojet";
        EXPECT_TRUE(fs::exists(base / "code/main.ts"));
        EXPECT_EQ(fs::status(base / "executable/salut.sh").permissions(), fs::perms(0755));
        if (c.executable.empty()) {
            // The program packed itself: its copy inside the archive did not hide the archive.
            EXPECT_EQ(fs::file_size(base / "executable/vantorelle.bin"),
                      fs::file_size(VANTORELLE_BINARY));
        }
        fs::remove(output);
    }
}

} // namespace
} // namespace vantorelle
