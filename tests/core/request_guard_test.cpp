/*
 * Tests guard_request, which checks a request header against the server's own port and either lets
 * the request on or returns a 403 text/plain refusal whose body names the check that failed. The
 * guard helper builds a header from a method, target, Host and Origin, runs the guard, and turns
 * the result into one string, so each table row compares a single value. Separate tests cover the
 * Host and Origin rules, the Sec-Fetch-Site rule for control requests, a repeated Host field, and
 * a live server that applies the guard before anything else.
 */
#include "core/request_guard.hpp"
#include "tests/src/support.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

// Exact body expected when the Host field names another authority, is empty or is absent; tests
// compare it byte for byte.
constexpr const char* bad_host = "Requête refusée : hôte non autorisé";
// Body expected when a POST under /api/ carries an Origin or Sec-Fetch-Site that points elsewhere.
constexpr const char* bad_origin = "Requête refusée : origine non autorisée";

// nullptr: the header is absent.
std::string guard(http::verb method, const char* target, const char* host, const char* origin) {
    http::request_header<> header;
    header.method(method);
    header.target(target);
    if (host) header.set(http::field::host, host);
    if (origin) header.set(http::field::origin, origin);
    // 4321 is the port the guard treats as the server's own, matching every accepted Host and
    // Origin in the tables.
    auto refusal = guard_request(header, 4321);
    // An empty string means the request goes on; every refusal the tables expect has a non-empty
    // body, so the two outcomes never mix.
    if (!refusal) return "";
    // Status and media type are checked here for every refusal, so table rows only state which
    // message came back.
    EXPECT_EQ(refusal->result_int(), 403);
    EXPECT_EQ((*refusal)[http::field::content_type], "text/plain");
    return refusal->body();
}

TEST(RequestGuard, AcceptsOnlyThisServersHostAndOrigin) {
    struct Case {
        http::verb method;
        const char* target;
        const char* host;
        const char* origin;
        const char* refusal; // "" when the request goes on
    };
    const auto get = http::verb::get;
    const auto post = http::verb::post;
    // Host passes only with a loopback name, in any letter case, and exactly port 4321: a missing
    // port, an extra digit, or a name that merely begins with localhost all fail. An Origin must
    // use http, a loopback name and port 4321; "null" and an empty value are refused, and a bad
    // Host is reported before the Origin is looked at.
    const Case cases[] = {
        {get, "/", "127.0.0.1:4321", nullptr, ""},
        {get, "/", "localhost:4321", nullptr, ""},
        {get, "/", "LocalHost:4321", nullptr, ""},
        {get, "/", "[::1]:4321", nullptr, ""},
        {get, "/", "127.0.0.1:1234", nullptr, bad_host},
        {get, "/", "127.0.0.1", nullptr, bad_host},
        {get, "/", "127.0.0.1:43210", nullptr, bad_host},
        {get, "/", "evil.example:4321", nullptr, bad_host},
        {get, "/", "localhost.evil.example:4321", nullptr, bad_host},
        {get, "/", "", nullptr, bad_host},
        {get, "/", nullptr, nullptr, bad_host},
        {post, "/api/run", "127.0.0.1:4321", nullptr, ""},
        {post, "/api/run", "127.0.0.1:4321", "http://127.0.0.1:4321", ""},
        {post, "/api/run", "localhost:4321", "http://localhost:4321", ""},
        {post, "/api/run", "127.0.0.1:4321", "http://[::1]:4321", ""},
        {post, "/api/run", "127.0.0.1:4321", "https://127.0.0.1:4321", bad_origin},
        {post, "/api/run", "127.0.0.1:4321", "http://127.0.0.1:9", bad_origin},
        {post, "/api/file/x", "127.0.0.1:4321", "http://evil.example", bad_origin},
        {post, "/api/run", "127.0.0.1:4321", "null", bad_origin},
        {post, "/api/run", "127.0.0.1:4321", "", bad_origin},
        {post, "/api/run", "evil.example:4321", "http://127.0.0.1:4321", bad_host},
        // Only POSTs under /api/ look at the Origin.
        {get, "/api/run", "127.0.0.1:4321", "http://evil.example", ""},
        {post, "/index.html", "127.0.0.1:4321", "http://evil.example", ""},
        {post, "/apix", "127.0.0.1:4321", "http://evil.example", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " host " + (c.host ? c.host : "(none)") + " origin " +
                     (c.origin ? c.origin : "(none)"));
        EXPECT_EQ(guard(c.method, c.target, c.host, c.origin), c.refusal);
    }
}

TEST(RequestGuard, RefusesControlRequestsThatABrowserSaysComeFromElsewhere) {
    struct Case {
        http::verb method;
        const char* target;
        const char* origin;
        const char* fetch_site;
        const char* refusal;
    };
    const auto post = http::verb::post;
    // cross-site and same-site refuse an /api/ POST even with no Origin, the value is compared
    // without case, and cross-site wins over an Origin that would pass; same-origin and none let
    // the request on.
    const Case cases[] = {
        {post, "/api/run", nullptr, "cross-site", bad_origin},
        {post, "/api/run", nullptr, "same-site", bad_origin},
        {post, "/api/file/x", nullptr, "Cross-Site", bad_origin},
        {post, "/api/run", "http://127.0.0.1:4321", "cross-site", bad_origin},
        {post, "/api/run", nullptr, "same-origin", ""},
        {post, "/api/run", nullptr, "none", ""},
        {post, "/index.html", nullptr, "cross-site", ""},
        {http::verb::get, "/api/run", nullptr, "cross-site", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.fetch_site);
        http::request_header<> header;
        header.method(c.method);
        header.target(c.target);
        header.set(http::field::host, "127.0.0.1:4321");
        if (c.origin) header.set(http::field::origin, c.origin);
        header.set("Sec-Fetch-Site", c.fetch_site);
        auto refusal = guard_request(header, 4321);
        EXPECT_EQ(refusal ? refusal->body() : "", c.refusal);
    }
}

TEST(RequestGuard, RefusesASecondHost) {
    http::request_header<> header;
    header.method(http::verb::get);
    header.target("/");
    // insert keeps both fields where set would replace the first, so the header carries two Host
    // values and is refused although the first alone would pass.
    header.insert(http::field::host, "127.0.0.1:4321");
    header.insert(http::field::host, "evil.example");
    EXPECT_TRUE(guard_request(header, 4321).has_value());
}

TEST(RequestGuard, GuardsTheServerBeforeAnythingElse) {
    TempFolder code;
    code.write("index.html", "home");
    TestServer server(state_for(code.path()));
    Client client(server.port());

    auto foreign = request_to(server, http::verb::get, "/");
    // Only the name differs from an accepted Host; the port stays the server's own.
    foreign.set(http::field::host, "evil.example:" + std::to_string(server.port()));
    client.send(foreign);
    ClientResponse refused = client.read();
    EXPECT_EQ(refused.result_int(), 403);
    EXPECT_EQ(refused.body(), bad_host);

    // The same connection goes on; a refused body is never read, so the connection then closes.
    auto cross_site = request_to(server, http::verb::post, "/api/file/x", "data");
    cross_site.set(http::field::origin, "http://evil.example");
    client.send(cross_site);
    EXPECT_EQ(client.read().body(), bad_origin);
    // The server ends the connection after the second refusal instead of waiting on the unread
    // body bytes.
    EXPECT_TRUE(client.closed_cleanly());

    // A fresh connection with the Host that request_to fills in is served normally, so the
    // refusals changed nothing for later clients.
    Client own_page(server.port());
    own_page.send(request_to(server, http::verb::get, "/"));
    EXPECT_EQ(own_page.read().body(), "home");
}

} // namespace
} // namespace vantorelle
