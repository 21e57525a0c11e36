// Runs every case of cases/*.txt. A file holds cases of the form
//
//   === name                       (add "[d.ts]" after the name for a declaration file,
//                                   "[legacy decorators]" for experimentalDecorators)
//   TypeScript input
//   ---                            ("--- error" when the input must fail)
//   expected JavaScript            (or the expected diagnostic text)
//
// Outputs are compared line by line with runs of blanks folded into one and line ends trimmed:
// the stripper keeps columns with blanks, which a case file need not spell out, while the line
// structure must match exactly. The source map is off here (tsstrip_output_test covers it), and
// the helper functions appended after the module are left out: the run checks of
// tests/tsstrip/lowering run them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <tsstrip/tsstrip.hpp>
#include <vector>

namespace {

struct Case {
    std::string file;
    std::string name;
    std::string input;
    std::string expected;
    bool error = false;
    bool declaration = false;
    bool legacy_decorators = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file << ": " << c.name;
}

std::string fold_blanks(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!first) out += '\n';
        first = false;
        std::string folded;
        for (char c : line) {
            const bool blank = c == ' ' || c == '\t' || c == '\r';
            if (blank && (folded.empty() || folded.back() == ' ')) continue;
            folded += blank ? ' ' : c;
        }
        while (!folded.empty() && folded.back() == ' ')
            folded.pop_back();
        out += folded;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The output up to the helper functions (`function __decorate(...)` and the like) at its end.
std::string without_helpers(const std::string& js) {
    const auto at = js.find("\nfunction __");
    return at == std::string::npos ? js : js.substr(0, at + 1);
}

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(TS_CASES_DIR))
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        Case* current = nullptr;
        bool in_expected = false;
        while (std::getline(in, line)) {
            // Marker lines may end with "\r" in a case about carriage returns.
            const std::string marker =
                line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
            if (marker.rfind("=== ", 0) == 0) {
                cases.push_back({});
                current = &cases.back();
                current->file = path.stem().string();
                current->name = marker.substr(4);
                if (auto pos = current->name.find(" [d.ts]"); pos != std::string::npos) {
                    current->declaration = true;
                    current->name.erase(pos);
                }
                if (auto pos = current->name.find(" [legacy decorators]");
                    pos != std::string::npos) {
                    current->legacy_decorators = true;
                    current->name.erase(pos);
                }
                in_expected = false;
                continue;
            }
            if (!current) continue;
            if (!in_expected && (marker == "---" || marker == "--- error")) {
                in_expected = true;
                current->error = marker == "--- error";
                continue;
            }
            (in_expected ? current->expected : current->input) += line + "\n";
        }
    }
    return cases;
}

class Cases : public testing::TestWithParam<Case> {};

TEST_P(Cases, TranspilesAsExpected) {
    const Case& c = GetParam();
    tsstrip::Options options;
    options.source_url = c.declaration ? "file:///case.d.ts" : "file:///case.ts";
    options.inline_source_map = false;
    if (c.legacy_decorators) options.decorators = tsstrip::Decorators::Legacy;
    const auto result = tsstrip::transpile(c.input, options);
    if (c.error) {
        ASSERT_FALSE(result) << "expected an error, got:\n" << *result;
        EXPECT_EQ(result.error().text(), fold_blanks(c.expected));
        return;
    }
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(fold_blanks(without_helpers(*result)), fold_blanks(c.expected)) << "output:\n"
                                                                              << *result;
    // Blanks keep every line where it was.
    EXPECT_GE(std::count(result->begin(), result->end(), '\n'),
              std::count(c.input.begin(), c.input.end(), '\n'));
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file + "_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Stripper, Cases, testing::ValuesIn(load_cases()), case_name);

} // namespace
