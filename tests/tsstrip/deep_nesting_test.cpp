// Input nested a million levels deep, in every shape the parser descends through, is refused
// with "Nesting too deep": by the server, which goes on serving, and by tools/vantorelle-ts, each
// on the threads it really runs on. A missing guard shows as a crash of the whole program.
#include "tests/src/support.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace vantorelle {
namespace {

using namespace test;

// Each shape repeats its open and close parts this many times, so "new " alone makes a file of
// about four million bytes.
constexpr int levels = 1'000'000;

// `prefix`, then `open` `levels` times, `middle`, `close` `levels` times and `suffix`.
struct Shape {
    // Used as the file stem (name.ts), as the trace label and as the tool's argument.
    const char* name;
    // An empty close means the open part nests on its own, as in "!!!x", rather than needing a
    // matching closer.
    std::string_view prefix, open, middle, close, suffix;
    // The compiler may turn this recursion into a loop (a tail call): then the input is read
    // whole, which is as good as the error.
    bool may_succeed = false;
};

// For example "paren" builds "let a = " then a million "(", "x", a million ")" and ";".
constexpr Shape shapes[] = {
    {"new", "let a = ", "new ", "X", "", ";"},
    {"class_extends", "let a = ", "class extends ", "X {}", " {}", ";"},
    {"paren", "let a = ", "(", "x", ")", ";"},
    {"array", "let a = ", "[", "", "]", ";"},
    {"spread", "let a = ", "[...", "x", "]", ";"},
    {"object", "let a = ", "{a:", "1", "}", ";"},
    {"type_assertion", "let a = ", "<T>", "x", "", ";"},
    {"conditional", "let a = ", "a?b:", "c", "", ";"},
    {"not", "let a = ", "!", "x", "", ";"},
    {"typeof", "let a = ", "typeof ", "x", "", ";"},
    {"arrow", "let a = ", "x=>", "x", "", ";"},
    {"arrow_block", "let a = ", "() => {", "", "}", ";"},
    {"async_arrow", "let a = ", "async () => ", "x", "", ";"},
    {"assign", "", "a=", "1", "", ";"},
    {"exponent", "let a = ", "a**", "1", "", ";"},
    {"call", "", "f(", "", ")", ";"},
    {"optional_call", "", "a?.(", "", ")", ";"},
    {"generic_call", "", "f<", "T", ">", "();"},
    {"index", "", "a[", "0", "]", ";"},
    {"template", "let a = ", "`${", "x", "}`", ";"},
    {"tagged_template", "let a = ", "t`${", "x", "}`", ";"},
    {"yield", "function* g() { ", "yield ", "x", "", " }"},
    {"await", "async function g() { ", "await ", "x", "", " }"},
    {"block", "", "{", "", "}", ""},
    {"if", "", "if (a) ", ";", "", ""},
    {"while", "", "while (a) ", ";", "", ""},
    {"for", "", "for (;;) ", ";", "", ""},
    {"label", "", "a: ", ";", "", "", true},
    {"function", "", "function f() {", "", "}", ""},
    {"class_body", "", "class A { m() {", "", "}}", ""},
    {"namespace", "", "namespace A {", "let x = 1;", "}", ""},
    {"declare", "", "declare ", "let x;", "", ""},
    {"binding", "let ", "{a:", "b", "}", " = c;"},
    {"binding_array", "let ", "[", "b", "]", " = c;"},
    {"decorator_arguments", "class C { @d(", "f(", "", ")", ") m() {} }"},
    {"decorated_class", "let a = ", "@(", "x", ") class {}", ";"},
    {"enum_unary", "enum E { A = ", "-", "1", "", " }"},
    {"enum_paren", "enum E { A = ", "(", "1", ")", " }"},
    {"type_arguments", "let x: ", "Array<", "T", ">", ";"},
    {"type_paren", "let x: ", "(", "T", ")", ";"},
    {"type_union", "let x: ", "(A | ", "T", ")", ";"},
    {"type_keyof", "let x: ", "keyof ", "T", "", ";", true},
    {"type_object", "let x: ", "{a:", "T", "}", ";"},
    {"type_function", "let x: ", "() => ", "T", "", ";"},
    {"type_conditional", "type X = ", "A extends B ? ", "C", " : D", ";"},
};

// Assembles prefix, open repeated levels times, middle, close repeated levels times and suffix.
std::string build(const Shape& shape) {
    std::string text(shape.prefix);
    // Reserves the repeated parts plus 64 bytes for prefix, middle and suffix, so the two million
    // appends do not keep reallocating.
    text.reserve(text.size() + levels * (shape.open.size() + shape.close.size()) + 64);
    for (int i = 0; i < levels; ++i)
        text += shape.open;
    text += shape.middle;
    for (int i = 0; i < levels; ++i)
        text += shape.close;
    text += shape.suffix;
    return text;
}

// Every test gets its own folder holding one deep file per shape and one shallow file that must
// still transpile.
class DeepNesting : public ::testing::Test {
protected:
    DeepNesting() {
        for (const Shape& shape : shapes)
            code.write(std::string(shape.name) + ".ts", build(shape));
        code.write("fine.ts", "export const fine: number = 1;\n");
    }
    TempFolder code;
};

// The server serves the fixture folder; every deep file must give 500 with the nesting message,
// unless the shape may succeed and did.
TEST_F(DeepNesting, TheServerAnswers500AndGoesOnServing) {
    TestServer server{state_for(code.path())};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Each shape gets a new connection of its own.
        Client client(server.port());
        client.send(request_to(server, http::verb::get, "/" + std::string(shape.name) + ".ts"));
        const ClientResponse response = client.read();
        // A shape marked may_succeed passes with 200; any other status, or any status from other
        // shapes, must be 500.
        if (shape.may_succeed && response.result_int() == 200) continue;
        EXPECT_EQ(response.result_int(), 500);
        EXPECT_NE(response.body().find("Nesting too deep"), std::string::npos) << response.body();
    }
    // Asked after all the deep files, this checks that the server survived them and still answers
    // normally.
    Client client(server.port());
    client.send(request_to(server, http::verb::get, "/fine.ts"));
    const ClientResponse response = client.read();
    EXPECT_EQ(response.result_int(), 200);
    // The ": number" annotation is blanked to eight spaces, which with the space before "=" leaves
    // nine blanks and keeps columns.
    EXPECT_NE(response.body().find("export const fine         = 1;"), std::string::npos);
}

TEST_F(DeepNesting, TheToolReportsTheErrorOnItsMainThread) {
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // The tool runs inside the folder so the bare file name resolves, and 2>&1 puts its error
        // text into the captured output.
        const std::string command = "cd '" + code.path().string() +
                                    "' && '" VANTORELLE_TS "' --quiet " + shape.name + ".ts 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        // Reads until fread returns 0, collecting everything the tool printed.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        const int status = ::pclose(pipe);
        // Not exiting normally means the tool was killed by a signal, which is how a missing depth
        // guard shows up, so this stops the test at once.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        if (shape.may_succeed && WEXITSTATUS(status) == 0) continue;
        // Refusing the input must end with exit status 1, and the message must be in the output.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(output.find("Nesting too deep"), std::string::npos) << output;
    }
}

} // namespace
} // namespace vantorelle
