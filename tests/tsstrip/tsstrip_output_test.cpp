// The exact bytes around the JavaScript: the inline source map (its JSON and a few mappings),
// column-keeping blanks, and the line break before the map line.
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <tsstrip/tsstrip.hpp>
#include <vector>

namespace {

// The marker that split() looks for from the end of the output; the Base64 of the map JSON runs
// from its end to the end of the text.
constexpr std::string_view map_prefix = "//# sourceMappingURL=data:application/json;base64,";

// Reads 6 bits per character and emits the top 8 pending bits whenever at least 8 are pending; the
// first character outside the alphabet ends decoding, which drops '=' padding. Example: "TQ=="
// gives 19 then 16, so buffer is 19·64+16 = 1232 with 12 bits pending, 4 stay pending and the byte
// is 1232 >> 4 = 77.
std::string base64_decode(std::string_view in) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break; // '=' padding
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// One decoded segment: generated line and column, source line and column (all 0-based).
struct Mapping {
    int gen_line, gen_column, src_line, src_column;
    bool operator==(const Mapping&) const = default;
};

// Decodes a "mappings" string: ';' starts the next generated line and resets the generated column,
// ',' separates segments, and each segment is read as four VLQ deltas. The source index, line and
// column carry on across lines.
std::vector<Mapping> decode_mappings(std::string_view text) {
    static constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<Mapping> out;
    int line = 0, column = 0, source = 0, src_line = 0, src_column = 0;
    std::size_t i = 0;
    // Each digit gives 5 value bits, least significant first, and its bit 32 says another digit
    // follows; the lowest bit of the result is the sign. Example: "gB" gives 0 with a
    // continuation, then 1 << 5 = 32, which is +16; "D" is 3, which is -1.
    auto vlq = [&] {
        int value = 0, shift = 0;
        for (;;) {
            const int d = static_cast<int>(digits.find(text[i++]));
            value |= (d & 31) << shift;
            shift += 5;
            if (!(d & 32)) break;
        }
        return value & 1 ? -(value >> 1) : value >> 1;
    };
    while (i < text.size()) {
        if (text[i] == ';') {
            ++line;
            column = 0;
            ++i;
            continue;
        }
        if (text[i] == ',') {
            ++i;
            continue;
        }
        column += vlq();
        source += vlq();
        src_line += vlq();
        src_column += vlq();
        // The map lists one source, so the running source index must stay 0.
        EXPECT_EQ(source, 0);
        out.push_back({line, column, src_line, src_column});
    }
    return out;
}

struct Split {
    std::string code;
    boost::json::object map;
};

// Cuts at the last marker, which must start the last line, and parses the decoded Base64 after it
// as a JSON object; the code keeps the line break before the marker.
Split split(const std::string& js) {
    const auto at = js.rfind(map_prefix);
    EXPECT_NE(at, std::string::npos);
    EXPECT_TRUE(at == 0 || js[at - 1] == '\n');
    EXPECT_EQ(js.find('\n', at), std::string::npos) << "the map line is the last line";
    Split s;
    s.code = js.substr(0, at);
    s.map = boost::json::parse(base64_decode(std::string_view(js).substr(at + map_prefix.size())))
                .as_object();
    return s;
}

// A failed transpile is reported as a test failure and yields an empty string, so split() then
// fails as well.
std::string transpile(std::string_view source, std::string_view url = "file:///m.ts") {
    tsstrip::Options options;
    options.source_url = url;
    auto js = tsstrip::transpile(source, options);
    EXPECT_TRUE(js) << js.error().text();
    return js ? *js : std::string();
}

bool has(const std::vector<Mapping>& list, Mapping m) {
    for (const auto& x : list)
        if (x == m) return true;
    return false;
}

TEST(SourceMap, HoldsTheSourceAndMapsEachTokenToItsOwnPosition) {
    const std::string source =
        "let a: number = 1;\nconst s = \"\xC3\xA9\xF0\x9F\x98\x80\"; let b = a as any;\n";
    const Split s = split(transpile(source, "file:///dir/m%20x.ts"));
    // Types become spaces of their own width, so every later token keeps its column.
    EXPECT_EQ(s.code,
              "let a         = 1;\nconst s = \"\xC3\xA9\xF0\x9F\x98\x80\"; let b = a       ;\n");
    EXPECT_EQ(s.map.at("version").as_int64(), 3);
    EXPECT_EQ(s.map.at("sources"), boost::json::array({"file:///dir/m%20x.ts"}));
    EXPECT_EQ(s.map.at("sourcesContent"), boost::json::array({boost::json::string(source)}));
    EXPECT_EQ(s.map.at("names"), boost::json::array());
    const auto m = decode_mappings(s.map.at("mappings").as_string());
    EXPECT_TRUE(has(m, {0, 0, 0, 0}));   // let
    EXPECT_TRUE(has(m, {0, 4, 0, 4}));   // a
    EXPECT_TRUE(has(m, {0, 14, 0, 14})); // =
    // After "é😀" (1 + 2 UTF-16 units) columns count UTF-16 units.
    EXPECT_TRUE(has(m, {1, 15, 1, 15})); // ;
    EXPECT_TRUE(has(m, {1, 21, 1, 21})); // b
    for (const auto& x : m)
        EXPECT_FALSE(x.gen_line == 0 && x.gen_column > 5 && x.gen_column < 14)
            << "no token of the type";
}

TEST(SourceMap, HoldsEverySourceByteWhateverItsEscapeAndLength) {
    // Comments of every length up to a few words of 8 bytes, of characters that JSON escapes
    // and that it does not, so that the escaping and the Base64 of the map meet every cut.
    const std::string_view pieces[] = {"a",  "\"", "\\", "\t",       "\x01", "\x1f",
                                       "\b", "\f", "\r", "\xC3\xA9", "/",    "z"};
    // (i * 7 + n) % 12 walks all twelve pieces in twelve steps, since 7 and 12 share no factor,
    // and starts at a different piece for each n; n = 1 gives just the quote.
    for (std::size_t n = 0; n < 40; ++n) {
        std::string comment;
        for (std::size_t i = 0; i < n; ++i)
            comment += pieces[(i * 7 + n) % std::size(pieces)];
        const std::string source = "/*" + comment + "*/ let x: number = 1;\n";
        SCOPED_TRACE(n);
        const Split s = split(transpile(source));
        EXPECT_EQ(s.map.at("sourcesContent"), boost::json::array({boost::json::string(source)}));
    }
}

TEST(SourceMap, InsertedTextMapsToItsConstruct) {
    const Split s = split(transpile("let x = 1;\nenum E { A }\n"));
    const auto m = decode_mappings(s.map.at("mappings").as_string());
    EXPECT_TRUE(has(m, {1, 0, 1, 0})); // "var E; ..." comes from `enum`
    // The source has two lines, so no segment, added text included, may name a later one.
    for (const auto& x : m)
        EXPECT_LE(x.src_line, 1);
}

// A legacy decorator runs after its class: its text moves there, with its own edits, and its
// tokens still map to where they were written. What follows keeps its own mappings.
TEST(SourceMap, MovedDecoratorMapsToItsSource) {
    tsstrip::Options options;
    options.source_url = "file:///m.ts";
    options.decorators = tsstrip::Decorators::Legacy;
    const auto js = tsstrip::transpile("@dec(1 as any,\n  2)\nclass A {}\nnext;\n", options);
    ASSERT_TRUE(js) << js.error().text();
    const Split s = split(*js);
    // Offset of the start of generated line n, found by skipping n line breaks; nl(0) is 0.
    const auto nl = [&](std::size_t n) {
        std::size_t at = 0;
        while (n--)
            at = s.code.find('\n', at) + 1;
        return at;
    };
    // The class, then the moved call with " as any" blanked to seven spaces and its own line break
    // kept, then the next statement.
    ASSERT_EQ(s.code.substr(nl(2), nl(5) - nl(2)),
              "let A = class A {}; A = __decorate([dec(1       ,\n  2)], A);\nnext;\n")
        << s.code;
    const auto dec = static_cast<int>(s.code.find("dec(") - nl(2));
    const auto m = decode_mappings(s.map.at("mappings").as_string());
    EXPECT_TRUE(has(m, {2, 0, 2, 0}));       // class
    EXPECT_TRUE(has(m, {2, dec, 0, 1}));     // dec
    EXPECT_TRUE(has(m, {2, dec + 4, 0, 5})); // 1
    EXPECT_TRUE(has(m, {3, 2, 1, 2}));       // 2
    // Code after the class sits one generated line below its source line.
    EXPECT_TRUE(has(m, {4, 0, 3, 0}));       // next
}

TEST(SourceMap, LineBreakBeforeTheMapLineOnlyWhenMissing) {
    // A '\n' is added before the map line only when the source lacks a final line break; "\r\n"
    // counts as one, and empty output starts with the map line.
    const std::string without = transpile("let a = 1");
    EXPECT_TRUE(without.starts_with(std::string("let a = 1\n") + std::string(map_prefix)));
    const std::string with = transpile("let a = 1\r\n");
    EXPECT_TRUE(with.starts_with(std::string("let a = 1\r\n") + std::string(map_prefix)));
    const std::string empty = transpile("");
    EXPECT_TRUE(empty.starts_with(map_prefix));
}

TEST(Output, WithoutTheMapIsJustTheCode) {
    tsstrip::Options options;
    options.source_url = "file:///m.ts";
    options.inline_source_map = false;
    auto js = tsstrip::transpile("type T = 1;\nexport const x: T = 1;\n", options);
    ASSERT_TRUE(js);
    // The alias becomes eleven spaces and ": T" three, and no map line follows.
    EXPECT_EQ(*js, "           \nexport const x    = 1;\n");
}

TEST(Diagnostics, LineAndColumnInUtf16Units) {
    tsstrip::Options options;
    options.source_url = "file:///m.ts";
    auto js = tsstrip::transpile("let s = '\xF0\x9F\x98\x80';\r\nlet = ;", options);
    ASSERT_FALSE(js);
    EXPECT_EQ(js.error().line, 2u);
    EXPECT_EQ(js.error().column, 7u);
    // The four-byte character counts as two UTF-16 units, putting ')' at column 8; counted in
    // bytes it would be 10.
    js = tsstrip::transpile("/*\xF0\x9F\x98\x80*/ )", options);
    ASSERT_FALSE(js);
    EXPECT_EQ(js.error().line, 1u);
    EXPECT_EQ(js.error().column, 8u);
}

TEST(Diagnostics, DeepNestingIsAnErrorNotACrash) {
    tsstrip::Options options;
    options.source_url = "file:///m.ts";
    // Each opener repeated 200000 times must give a diagnostic, the nesting limit stopping the
    // parser before the stack runs out.
    for (std::string_view open : {"(", "[", "{a:", "<T>", "a?b:", "!", "x=>"}) {
        std::string deep;
        for (int i = 0; i < 200000; ++i)
            deep += open;
        auto js = tsstrip::transpile(deep, options);
        EXPECT_FALSE(js) << open;
    }
    std::string type = "let x: ";
    for (int i = 0; i < 200000; ++i)
        type += "Array<";
    EXPECT_FALSE(tsstrip::transpile(type, options));
}

} // namespace
