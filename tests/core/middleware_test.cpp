// The TypeScript step in front of every route, driven through the router in memory.
#include "core/router.hpp"
#include "core/transpile_cache.hpp"
#include "tests/core/unprivileged.hpp"
#include "tests/src/support.hpp"

#include <fcntl.h>
#include <future>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorelle::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Content-Type of a transpiled answer; a .js file passed on to the static files comes back as
// "text/javascript" instead, so the type tells the two paths apart.
constexpr std::string_view js_type = "application/javascript";

// Each test writes its modules into its own temporary code folder and sends requests through a
// router built over that folder, with no network in between.
class TsMiddleware : public ::testing::Test {
protected:
    // The cache returned by transpile_cache() outlives each fixture, so it is emptied first;
    // otherwise an entry left by an earlier test could answer a request here.
    void SetUp() override { transpile_cache().clear(); }

    Response get(std::string target, http::verb method = http::verb::get) {
        // A new router for each request, so every call sees the files as they stand at that
        // moment; run_to_end drives the handler's asynchronous answer to completion.
        auto router = build_router(state_for(code.path()));
        return run_to_end(router->handle(make_request(method, std::move(target))));
    }

    // The code of a transpiled answer, without its source-map line.
    static std::string code_of(const Response& response) {
        const std::string& body = response.body();
        // Cuts at the last source-map marker; when there is none, rfind gives npos and substr
        // keeps the whole body.
        return body.substr(0, body.rfind("//# sourceMappingURL="));
    }

    TempFolder code;
};

TEST_F(TsMiddleware, AnswersModulesAndPassesEverythingElseOn) {
    code.write("app.ts", "export const a: number = 1;\n");
    code.write("only.js", "export const js = 1;\n");
    code.write("both.js", "the js file\n");
    code.write("both.ts", "export const fromTs: string = 'ts';\n");
    code.write("plain.js", "plain\n");
    code.write("App.TS", "x\n");
    code.write("lib.mts", "y\n");
    code.write("index.html", "<p>index</p>");

    struct Case {
        const char* target;
        const char* type;     // expected Content-Type
        const char* contains; // expected in the body
    };
    // Type annotations are blanked rather than removed: in "a: number = 1" the eight characters ":
    // number" and the space after them become nine spaces, so columns stay where they were.
    const Case cases[] = {
        {"/app", "application/javascript", "export const a         = 1;"},
        {"/app.ts", "application/javascript", "export const a         = 1;"},
        {"/app.ts?v=2", "application/javascript", "export const a         = 1;"},
        {"//app.ts", "application/javascript", "export const a         = 1;"},
        {"/only", "application/javascript", "export const js = 1;"},
        {"/both.js", "application/javascript", "fromTs"}, // the .ts beside it wins
        {"/both", "application/javascript", "fromTs"},
        {"/plain.js", "text/javascript", "plain"},   // passed on to the static files
        {"/App.TS", "video/vnd.dlna.mpeg-tts", "x"}, // the test is case-sensitive
        {"/lib.mts", "video/vnd.dlna.mpeg-tts", "y"},
        {"/missing.ts", "text/html; charset=utf-8", "index"},
        {"/missing", "text/html; charset=utf-8", "index"},
        {"/../app.ts", "text/plain", "404 Not Found"},
        {"/C:/app.ts", "text/plain", "404 Not Found"},
        {"/x/../app.ts", "text/plain", "404 Not Found"},
        {"/", "text/html; charset=utf-8", "index"},
    };
    // Each case checks both the Content-Type and a piece of the body, since the body alone cannot
    // show which handler answered.
    for (const auto& c : cases) {
        Response response = get(c.target);
        EXPECT_EQ(response[http::field::content_type], c.type) << c.target;
        EXPECT_THAT(response.body(), HasSubstr(c.contains)) << c.target;
    }
}

TEST_F(TsMiddleware, TranspiledModulesCarryAnInlineSourceMap) {
    code.write("types.d.ts", "export declare const x: number;\n");
    code.write("app.ts", "let a: string = 'x';\n");
    Response response = get("/app.ts");
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response[http::field::content_type], js_type);
    EXPECT_EQ(code_of(response), "let a         = 'x';\n");
    EXPECT_THAT(response.body(), HasSubstr("\n//# sourceMappingURL=data:application/json;base64,"));
    // A declaration file is still answered with 200.
    EXPECT_EQ(get("/types.d.ts").result(), http::status::ok);
}

// The code folder bounds the search for tsconfig.json: one in a subfolder of it counts.
TEST_F(TsMiddleware, TsconfigInTheCodeFolderChoosesLegacyDecorators) {
    code.write("legacy/tsconfig.json", R"({"compilerOptions": {"experimentalDecorators": true}})");
    code.write("legacy/a.ts", "@d class A {}\n");
    code.write("b.ts", "@d class B {}\n");
    // The tsconfig.json in legacy/ enables experimentalDecorators for a.ts, giving __decorate;
    // b.ts, outside that subfolder, gets the standard __esDecorate form.
    EXPECT_THAT(code_of(get("/legacy/a.ts")), HasSubstr("A = __decorate([d], A);"));
    EXPECT_THAT(code_of(get("/b.ts")), HasSubstr("__esDecorate("));
}

TEST_F(TsMiddleware, ApiPathsNamingAModuleAreAnsweredByIt) {
    code.write("api/explorer.ts", "export const page: number = 1;\n");
    // A POST is used, and the module api/explorer.ts answers it ahead of any API route.
    Response response = get("/api/explorer", http::verb::post);
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response[http::field::content_type], js_type);
    EXPECT_THAT(response.body(), HasSubstr("export const page"));
}

TEST_F(TsMiddleware, CacheFollowsTheLastWriteTime) {
    code.write("m.ts", "export const v = 1;\n");
    const fs::path file = code.path() / "m.ts";
    EXPECT_THAT(get("/m.ts").body(), HasSubstr("v = 1"));

    // New content under the old time: the cached text is still served.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    code.write("m.ts", "export const v = 2;\n");
    // Restores the access and modification times read before the rewrite, so the cache, keyed on
    // the last-write time, sees no change and keeps serving "v = 1".
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_THAT(get("/m.ts").body(), HasSubstr("v = 1"));

    // Any other time transpiles again.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_THAT(get("/m.ts").body(), HasSubstr("v = 2"));

    // Paths that differ only in separators share the entry; in letter case they do not.
    EXPECT_TRUE(transpile_cache().find(TranspileKey((code.path() / "m.ts").native())));
    EXPECT_TRUE(transpile_cache().find(TranspileKey(code.path().native() + "\\m.ts")));
    EXPECT_FALSE(transpile_cache().find(TranspileKey((code.path() / "M.ts").native())));
}

TEST_F(TsMiddleware, OnlyRegularFilesAreModules) {
    code.write("index.html", "<p>index</p>");
    const fs::path root = code.path();
    ASSERT_EQ(::mkfifo((root / "fifo.ts").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((root / "pipe.js").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "zero.ts");
    fs::create_symlink("/dev/zero", root / "endless.js");
    code.mkdir("folder.ts");
    // Each is passed on: the static handler answers with the index page.
    for (const char* target : {"/fifo.ts", "/fifo", "/fifo.js", "/pipe", "/zero.ts", "/zero",
                               "/endless", "/folder.ts"}) {
        // Runs on its own thread with a ten-second limit, because opening a FIFO for reading
        // blocks until a writer appears.
        auto answer = std::async(std::launch::async, [&] { return get(target); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Unblock a read stuck on a FIFO so that the test can end.
            for (const char* fifo : {"fifo.ts", "pipe.js"})
                ::close(::open((root / fifo).c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << target << " blocked";
            continue;
        }
        Response response = answer.get();
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(response.body(), "<p>index</p>") << target;
    }
}

TEST_F(TsMiddleware, LargeModulesAreTranspiledOnTheBlockingPool) {
    std::string big;
    // Grows the source until it is past 64 KiB, so the module is large enough to be transpiled on
    // the blocking pool.
    while (big.size() <= 64 * 1024)
        big += "export const v" + std::to_string(big.size()) + ": number = 1;\n";
    code.write("big.ts", big);
    // The second round finds the file's time unchanged and is answered from the cache; both rounds
    // must give the same text.
    for (int round = 0; round < 2; ++round) { // transpiled, then from the cache
        Response response = get("/big");
        EXPECT_EQ(response.result(), http::status::ok);
        EXPECT_THAT(response.body(), HasSubstr("export const v0         = 1;"));
    }
}

TEST_F(TsMiddleware, FailuresAreAnsweredInPlainText) {
    code.write("bad.ts", "let = ;\n");
    Response bad = get("/bad.ts");
    EXPECT_EQ(bad.result(), http::status::internal_server_error);
    EXPECT_EQ(bad[http::field::content_type], "text/plain");
    EXPECT_THAT(bad.body(),
                StartsWith("Transpilation error for " + (code.path() / "bad.ts").native() + ": "));

    // Once fixed, the module is served.
    code.write("bad.ts", "let ok: number = 1;\n");
    struct stat st {};
    ::stat((code.path() / "bad.ts").c_str(), &st);
    // The fixed file could keep the same timestamp as the failed one; moving it five seconds
    // forward makes the cache treat the file as changed.
    const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
    ::utimensat(AT_FDCWD, (code.path() / "bad.ts").c_str(), later, 0);
    EXPECT_EQ(get("/bad.ts").result(), http::status::ok);

    // A lone byte 0xE9 is not valid UTF-8, so the module is refused before transpiling.
    code.write("latin1.ts", "const e = '\xE9';\n");
    Response latin1 = get("/latin1.ts");
    EXPECT_EQ(latin1.result(), http::status::internal_server_error);
    EXPECT_THAT(latin1.body(), HasSubstr(": stream did not contain valid UTF-8"));

    // A .js module that cannot be read.
    code.write("locked.js", "x");
    ::chmod((code.path() / "locked.js").c_str(), 0);
    // With mode 0 the file is still readable by root, so the request runs as the unprivileged user
    // to make the read fail.
    const std::string locked = as_unprivileged([&] {
        Response response = get("/locked");
        return std::to_string(response.result_int()) + " " + response.body();
    });
    // A .js module that cannot be read is answered with 500 and a read-error text, not passed on
    // to the static files.
    EXPECT_THAT(locked, StartsWith("500 Erreur de lecture "));
}

} // namespace
} // namespace vantorelle::test
