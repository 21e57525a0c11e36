// transpile_file over real files: what is transpiled, what comes back unchanged, and the errors.
#include "core/transpile.hpp"
#include "tests/platform/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder; write puts raw bytes into a file there and returns its
// path.
class TranspileFile : public testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the path is used.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    const vantorelle::test::TempFolder dir_;
};

// Prefix of the inline source map that a transpiled file carries.
constexpr std::string_view map_line = "//# sourceMappingURL=data:application/json;base64,";

TEST_F(TranspileFile, TypeScriptKindsAreTranspiledWithTheirMap) {
    // The extension check ignores case, and .cts is transpiled here although the MIME table types
    // it as octet-stream.
    for (const char* name : {"a.ts", "b.MTS", "c.cts"}) {
        auto js = vantorelle::transpile_file(write(name, "export const x: number = 1;\n"));
        ASSERT_TRUE(js) << js.error();
        // The type annotation becomes spaces of the same width, so every later column keeps its
        // place and the map stays simple.
        EXPECT_TRUE(js->starts_with("export const x         = 1;\n")) << *js;
        EXPECT_NE(js->find(map_line), std::string::npos);
    }
}

TEST_F(TranspileFile, DeclarationFilesComeOutEmpty) {
    auto js = vantorelle::transpile_file(
        write("types.d.ts", "export declare function f(): void;\nexport interface I {}\n"));
    ASSERT_TRUE(js) << js.error();
    // Only the module marker is left.
    std::string code = js->substr(0, js->find(map_line));
    // Removing spaces and newlines keeps the check independent of how the emptied declarations are
    // padded.
    std::erase_if(code, [](char c) { return c == ' ' || c == '\n'; });
    EXPECT_EQ(code, "export{};");
}

TEST_F(TranspileFile, OtherFilesComeBackUnchanged) {
    // .tsx is not transpiled, and only the final extension counts, so "a.ts.txt" comes back as
    // written.
    for (const char* name : {"a.js", "a.tsx", "noext", "a.ts.txt"}) {
        auto js = vantorelle::transpile_file(write(name, "let x: number = 1;\n"));
        ASSERT_TRUE(js) << js.error();
        EXPECT_EQ(*js, "let x: number = 1;\n");
    }
}

TEST_F(TranspileFile, Errors) {
    auto invalid = vantorelle::transpile_file(write("bad.ts", "let s = '\xC3\x28';\n"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");

    fs::create_directories(dir_ / "x.ts");
    auto folder = vantorelle::transpile_file(dir_ / "x.ts");
    ASSERT_FALSE(folder);
    // Errors carry the system's message with its errno, 21 for a folder and 2 for a missing file.
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

    auto missing = vantorelle::transpile_file(dir_ / "missing.ts");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    auto syntax = vantorelle::transpile_file(write("syntax.ts", "let x = ;\n"));
    ASSERT_FALSE(syntax);
    // Column 9 is where ";" stands in "let x = ;", the first place an expression was needed.
    EXPECT_EQ(syntax.error(), "Expression expected at line 1 column 9");
}

// The nearest tsconfig.json between the file's folder and the code folder decides; one above
// the code folder is never read.
TEST_F(TranspileFile, NearestTsconfigChoosesTheDecoratorForm) {
    // Layout: a legacy tsconfig above the code folder, a legacy one in app, a non-legacy one in
    // plain, and an unparsable one in app/deep.
    fs::create_directories(dir_ / "code/app/deep");
    fs::create_directories(dir_ / "code/plain");
    // Comments and trailing commas must be accepted, as in real tsconfig files.
    const std::string legacy = R"({ // comments and trailing commas, as tsconfig.json allows
        "compilerOptions": { "experimentalDecorators": true, },
    })";
    write("tsconfig.json", legacy);
    write("code/app/tsconfig.json", legacy);
    write("code/plain/tsconfig.json", R"({"compilerOptions": {"experimentalDecorators": false}})");
    write("code/app/deep/tsconfig.json", "{ not json");
    const fs::path code = dir_ / "code";
    struct Row {
        const char* file;
        bool legacy;
    };
    for (const Row& row : {Row{"code/app/a.ts", true}, Row{"code/app/deep/b.ts", false},
                           Row{"code/plain/c.ts", false}, Row{"code/d.ts", false}}) {
        EXPECT_EQ(vantorelle::uses_legacy_decorators(dir_ / row.file, code), row.legacy)
            << row.file;
    }
    // The code folder itself, and a file outside it (only its own folder counts).
    EXPECT_TRUE(vantorelle::uses_legacy_decorators(dir_ / "x.ts", dir_.path()));
    // When the code folder is not above the file, only the file's own folder is read: app's
    // tsconfig gives true, and code, having none, gives false.
    EXPECT_TRUE(vantorelle::uses_legacy_decorators(dir_ / "code/app/a.ts", dir_ / "elsewhere"));
    EXPECT_FALSE(vantorelle::uses_legacy_decorators(dir_ / "code/d.ts", dir_ / "elsewhere"));

    auto js = vantorelle::transpile_file(write("code/app/e.ts", "@d class A {}\n"), code);
    ASSERT_TRUE(js) << js.error();
    // The legacy form uses __decorate; without the nearest legacy tsconfig, standard decorators
    // would be emitted.
    EXPECT_TRUE(js->starts_with("   let A = class A {}; A = __decorate([d], A);\n")) << *js;
}

TEST(FileUrl, EncodesLikeAUrlParser) {
    // Space and non-ASCII bytes are percent-encoded, dot segments resolve, and a backslash becomes
    // a slash. "#", "?" and "%" are kept while braces are encoded. A path that is not valid UTF-8
    // gives an empty string.
    EXPECT_EQ(vantorelle::file_url("/home/u/a b/é.ts"), "file:///home/u/a%20b/%C3%A9.ts");
    EXPECT_EQ(vantorelle::file_url("/a/./b/../c.ts"), "file:///a/c.ts");
    EXPECT_EQ(vantorelle::file_url("/a\\b.ts"), "file:///a/b.ts");
    EXPECT_EQ(vantorelle::file_url("/a/x#1.ts"), "file:///a/x#1.ts");
    EXPECT_EQ(vantorelle::file_url("/a/x?.ts"), "file:///a/x?.ts");
    EXPECT_EQ(vantorelle::file_url("/a/{x}%.ts"), "file:///a/%7Bx%7D%.ts");
    EXPECT_EQ(vantorelle::file_url(std::string("/a/\xFF.ts")), "");
}

TEST_F(TranspileFile, PathThatIsNotTextIsAnInvalidUrl) {
    // That empty URL makes transpile_file fail with "URL invalide" before it reads the file.
    auto js = vantorelle::transpile_file(write(std::string("\xFF.ts"), "let x = 1;\n"));
    ASSERT_FALSE(js);
    EXPECT_EQ(js.error(), "URL invalide");
}

} // namespace
