/*
 * Tests the static file handler, which maps a request target to a file under the code folder and
 * answers with that file's bytes and a MIME type from the file name. When no file matches, the
 * handler falls back to the folder's index.html, or to a generated module page when there is none.
 * Refused paths get a 404 and unreadable files a 500. The helpers get and expect_answers run the
 * handler to completion with run_to_end and compare status, Content-Type and body. The later tests
 * watch one AppState across requests, checking that a code folder change is followed, that kept
 * descriptors still show file changes, and that few descriptors stay open.
 */
#include "core/mime.hpp"
#include "core/static_files.hpp"
#include "platform/executable_name.hpp"
#include "tests/src/support.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

// The answers for "/" and for fallbacks carry this type, but a file asked for by its own name gets
// its type from the MIME table, as the "/index.html" case shows.
constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* not_found = "404 Not Found";

struct Expected {
    unsigned status;
    std::string content_type;
    std::string body;
};

// Builds its state through state_for on every call, so each case in a list starts from the folder
// alone rather than from an AppState shared with earlier cases.
Expected get(const fs::path& code, std::string target) {
    Response response = run_to_end(static_handler(state_for(code), target));
    return {response.result_int(), std::string(response[http::field::content_type]),
            response.body()};
}

void expect_answers(const fs::path& code,
                    const std::vector<std::pair<std::string, Expected>>& cases) {
    for (const auto& [target, expected] : cases) {
        // Failures are labelled with the target, since one test checks many targets in one loop.
        SCOPED_TRACE(target);
        Expected actual = get(code, target);
        EXPECT_EQ(actual.status, expected.status);
        EXPECT_EQ(actual.content_type, expected.content_type);
        EXPECT_EQ(actual.body, expected.body);
    }
}

TEST(StaticHandler, ServesFilesAndFallsBackToTheCodeFoldersIndex) {
    TempFolder code;
    code.write("index.html", "home");
    code.write("x.txt", "x");
    code.write("x.JS", "js");
    code.write("x.jsx", "<X/>");
    code.write("x.tsx", "tsx");
    code.write(".gitignore", "build/");
    code.write("X.TS", "ts");
    code.write("a%20b.txt", "literal");
    code.write("sub/index.html", "sub home");
    code.write("sub/y.txt", "y");
    // index.html wins over index.ts, so this body must never come back.
    code.write("index.ts", "never shown: index.html comes first");

    // The query is dropped, empty and repeated separators collapse, a backslash splits like a
    // slash, extensions match in any case, and "%20" is not decoded: the file literally named
    // a%20b.txt is served. "/sub/" gets the top index.html, not sub/index.html.
    expect_answers(code.path(), {
                                    {"/", {200, html, "home"}},
                                    {"/?hasEmbeding=true", {200, html, "home"}},
                                    {"", {200, html, "home"}},
                                    {"/index.html", {200, "text/html", "home"}},
                                    {"//", {200, html, "home"}},
                                    {"/x.txt?v=2", {200, "text/plain", "x"}},
                                    {"//x.txt", {200, "text/plain", "x"}},
                                    {"/./x.txt", {200, "text/plain", "x"}},
                                    {"/x.JS", {200, "text/javascript", "js"}},
                                    {"/x.jsx", {200, "text/javascript", "<X/>"}},
                                    {"/x.tsx", {200, "application/octet-stream", "tsx"}},
                                    {"/.gitignore", {200, "application/octet-stream", "build/"}},
                                    {"/X.TS", {200, "video/vnd.dlna.mpeg-tts", "ts"}},
                                    {"/a%20b.txt", {200, "text/plain", "literal"}},
                                    {"/sub/y.txt", {200, "text/plain", "y"}},
                                    {"/sub\\y.txt", {200, "text/plain", "y"}},
                                    // Paths that name no file get the code folder's own index.html.
                                    {"/sub/", {200, html, "home"}},
                                    {"/sub", {200, html, "home"}},
                                    {"/missing.js", {200, html, "home"}},
                                    // Refused joins never fall back.
                                    {"/../x.txt", {404, "text/plain", not_found}},
                                    {"/sub/../x.txt", {404, "text/plain", not_found}},
                                    {"/sub\\..\\x.txt", {404, "text/plain", not_found}},
                                    {"/C:/x.txt", {404, "text/plain", not_found}},
                                    {"/sub/c:x.txt", {404, "text/plain", not_found}},
                                });
}

// With no index.html file, "/" gets a generated page that loads index.ts, or index.js when
// index.ts is missing. A folder with either name does not count, and an empty folder gets a 404.
TEST(StaticHandler, WithoutIndexHtmlServesTheModulePageOrNothing) {
    const std::string ts_page = module_shell_page(platform::app_display_name(), "index.ts");
    const std::string js_page = module_shell_page(platform::app_display_name(), "index.js");

    TempFolder both;
    both.write("index.ts", "");
    both.write("index.js", "");
    TempFolder js_only; // index.html is a folder, index.ts is a folder too
    js_only.mkdir("index.html");
    js_only.mkdir("index.ts");
    js_only.write("index.js", "");
    TempFolder empty;
    empty.mkdir("sub");

    expect_answers(both.path(), {{"/", {200, html, ts_page}}, {"/?x", {200, html, ts_page}}});
    // Unlike the folder with index.html, "//" and a missing file get 404 here: the module page
    // answers only "/" itself, with or without a query.
    expect_answers(js_only.path(), {{"/", {200, html, js_page}},
                                    {"//", {404, "text/plain", not_found}},
                                    {"/missing.js", {404, "text/plain", not_found}}});
    expect_answers(empty.path(), {{"/", {404, "text/plain", not_found}},
                                  {"/sub", {404, "text/plain", not_found}}});
}

// A failed read answers 500 with "Erreur de lecture <path>: <error>" and logs it; "/missing" falls
// back to the failing index.html and reports it, never trying index.ts.
TEST(StaticHandler, ReadFailureAnswers500WithoutFallback) {
    // /proc/self/mem passes the file test but cannot be read from its start.
    TempFolder code;
    fs::create_symlink("/proc/self/mem", code.path() / "index.html");
    fs::create_symlink("/proc/self/mem", code.path() / "bad.txt");
    code.write("index.ts", "");
    code.write("sub/index.html", "sub");

    const std::string io_error = platform::error_text(EIO);
    const std::string index_message =
        "Erreur de lecture " + (code.path() / "index.html").string() + ": " + io_error;
    const std::string bad_message =
        "Erreur de lecture " + (code.path() / "bad.txt").string() + ": " + io_error;

    // Capturing stderr checks that each failure is logged exactly once, in request order, with the
    // cross-mark prefix.
    testing::internal::CaptureStderr();
    expect_answers(code.path(), {{"/", {500, "text/plain", index_message}},
                                 {"/bad.txt", {500, "text/plain", bad_message}},
                                 {"/missing", {500, "text/plain", index_message}}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "❌ " + index_message + "\n❌ " + bad_message + "\n❌ " + index_message + "\n");
}

TEST(StaticHandler, FollowsCodeFolderChanges) {
    TempFolder first, second;
    first.write("who.txt", "first");
    second.write("who.txt", "second");
    AppState state = state_for(first.path());
    EXPECT_EQ(run_to_end(static_handler(state, "/who.txt")).body(), "first");
    // The same AppState is used after the change, so the folder is looked up per request, not
    // fixed when the state was made.
    state.code_folder->set(second.path());
    EXPECT_EQ(run_to_end(static_handler(state, "/who.txt")).body(), "second");
}

// Small files asked for again are read through a descriptor kept from the first read: every
// change to the file between two requests must still show in the second answer.
TEST(StaticHandler, AFileAskedForAgainIsReadAsItIsNow) {
    TempFolder code;
    code.write("index.html", "home");
    code.write("a.txt", "first");
    code.write("b.txt", "other file");
    AppState state = state_for(code.path());
    const fs::path a = code.path() / "a.txt";
    auto body = [&] { return run_to_end(static_handler(state, "/a.txt")).body(); };

    // Each step makes its change and then expects the body. The changes cover an in-place rewrite,
    // shrinking, emptying, replacing the file by rename, removing it, turning it into a folder
    // (both fall back to index.html), a symlink to another file, and a plain file again.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first", [] {}},
        {"rewritten in place, longer", [&] { code.write("a.txt", "rewritten in place, longer"); }},
        {"short", [&] { code.write("a.txt", "short"); }},
        {"", [&] { code.write("a.txt", ""); }},
        {"renamed over it",
         [&] {
             code.write("new.txt", "renamed over it");
             fs::rename(code.path() / "new.txt", a);
         }},
        {"home", [&] { fs::remove(a); }}, // gone: the folder's index.html
        {"home", [&] { fs::create_directory(a); }},
        {"other file",
         [&] {
             fs::remove(a);
             fs::create_symlink(code.path() / "b.txt", a);
         }},
        {"back to a file", [&] {
             fs::remove(a);
             code.write("a.txt", "back to a file");
         }}};
    for (const auto& [expected, change] : steps) {
        SCOPED_TRACE(expected);
        change();
        EXPECT_EQ(body(), expected);
    }

    // Grown past what is read into memory: sent from the file, with its new size.
    code.write("a.txt", std::string(100 * 1024, 'x'));
    // At 100 KiB the body is a file body rather than bytes, and its size must match the file as it
    // is now.
    Response big = run_to_end(static_handler(state, "/a.txt"));
    ASSERT_TRUE(big.body().file);
    EXPECT_EQ(big.body().file->size(), 100u * 1024);
    // Shrinking again must bring back an in-memory body with the new content.
    code.write("a.txt", "small again");
    EXPECT_EQ(body(), "small again");
}

// The kept descriptors are few: reading many files does not keep one open for each.
TEST(StaticHandler, KeepsAFewDescriptorsOnly) {
    // Counts entries in /proc/self/fd. The iterator's own descriptor is counted in both readings,
    // so it cancels out in the difference.
    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    TempFolder code;
    for (int i = 0; i < 200; ++i)
        code.write("f" + std::to_string(i) + ".txt", std::to_string(i));
    AppState state = state_for(code.path());
    const auto before = open_descriptors();
    // Two rounds over 200 distinct files: keeping one descriptor per file would leave about 200
    // open, far above the bound of 32.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(run_to_end(static_handler(state, "/f" + std::to_string(i) + ".txt")).body(),
                      std::to_string(i));
    EXPECT_LE(open_descriptors() - before, 32);
}

TEST(ModuleShellPage, IsSixLinesAroundTitleAndEntry) {
    // The title is inserted without escaping: "A<&>.exe" appears as is.
    EXPECT_EQ(module_shell_page("A<&>.exe", "index.js"),
              "<!doctype html>\n"
              "<meta charset=\"utf-8\">\n"
              "<title>A<&>.exe</title>\n"
              "<body>\n"
              "<script type=\"module\" src=\"/index.js\"></script>\n"
              "</body>\n");
    // The fixed text alone: 16 + 23 + 16 + 7 + 40 + 8 bytes for the six lines, 110 in all.
    EXPECT_EQ(module_shell_page("", "").size(), 110u);
}

TEST(AppDisplayName, IsTheExecutablesFileName) {
    // The test binary's own file name, since the display name comes from the running executable.
    EXPECT_EQ(platform::app_display_name(), "http_static_files_test");
}

TEST(MimeType, BindingRowsAndCommonTypes) {
    // Case is ignored and only the last extension counts, so "a.js.map" is text/plain. A trailing
    // dot, a leading-dot name like ".env", and no extension at all each give
    // application/octet-stream, and ".ts" maps to a video type, not TypeScript.
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html"},
        {"a.HTM", "text/html"},
        {"a.js", "text/javascript"},
        {"a.jsx", "text/javascript"},
        {"a.mjs", "application/javascript"},
        {"a.css", "text/css"},
        {"a.json", "application/json"},
        {"a.js.map", "text/plain"},
        {"a.txt", "text/plain"},
        {"a.md", "text/markdown"},
        {"a.wasm", "application/wasm"},
        {"a.svg", "image/svg+xml"},
        {"a.PNG", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.ico", "image/x-icon"},
        {"a.woff", "application/font-woff"},
        {"a.woff2", "font/woff2"},
        {"a.xml", "text/xml"},
        {"a.pdf", "application/pdf"},
        {"a.zip", "application/zip"},
        {"a.ts", "video/vnd.dlna.mpeg-tts"},
        {"a.mts", "video/vnd.dlna.mpeg-tts"},
        {"a.exe", "application/octet-stream"},
        {"a.tsx", "application/octet-stream"},
        {"a.cts", "application/octet-stream"},
        {"a.unknown", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {".env", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"clip.mp4", "video/mp4"},
        {"font.ttf", "font/ttf"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(mime_type_for_file_name(name), type) << name;
}

} // namespace
} // namespace vantorelle
