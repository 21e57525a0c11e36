// The folder explorer: the name order, the path texts, and /api/explorer end to end.
#include "api/explorer.hpp"
#include "support.hpp"
#include "tests/core/unprivileged.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

// Each name goes through lower_case_name and must equal its full Unicode lower case, so a result
// can be longer than its input: İ becomes i followed by U+0307. A Σ becomes ς only at the end of a
// word of several letters, as ΟΔΟΣ shows; the lone Σ in ΣΑ Σ stays σ.
TEST(ExplorerNames, LowerCaseUsesTheFullUnicodeMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"ÉTÉ Abc", "été abc"},
        {"İ", "i\u0307"},     // one character becomes two
        {"ẞ", "ß"},           // capital sharp s
        {"ΟΔΟΣ", "οδος"},     // final sigma at the end of a word
        {"ΣΑ Σ", "σα σ"},     // not final: sigma
        {"\uFFFD", "\uFFFD"}, // what invalid names become
    };
    // Streaming the name marks which case failed.
    for (const auto& [name, lower] : cases)
        EXPECT_EQ(api::lower_case_name(name), lower) << name;
}

// sort_by_name orders by the bytes of each lower-cased name and keeps the listing order among
// equal keys. For example, b, A, a, B lower to b, a, a, b, so A stays before a and b stays before
// B.
TEST(ExplorerNames, SortsStablyByLowerCaseBytes) {
    using Names = std::vector<std::string>;
    const std::pair<Names, Names> cases[] = {
        {{"b", "A", "a", "B"}, {"A", "a", "b", "B"}},
        {{"a.txt", "B", "a"}, {"a", "a.txt", "B"}}, // a proper prefix first
        {{"é", "F", "E"}, {"E", "F", "é"}},         // bytes, not a language's order
        {{"İx", "iy"}, {"iy", "İx"}},               // İ lowers to i + U+0307 (0xCC 0x87)
        {{"ασ", "ΑΣ"}, {"ΑΣ", "ασ"}},               // ΑΣ lowers to ας, and ς < σ
        {{"ß", "ss", "ẞ"}, {"ss", "ß", "ẞ"}},       // ẞ and ß are equal: listing order
        {{"ẞ", "ss", "ß"}, {"ss", "ẞ", "ß"}},
    };
    for (const auto& [listed, sorted] : cases) {
        std::vector<api::ExplorerElement> elements;
        for (const std::string& name : listed)
            elements.push_back({name, ""});
        api::sort_by_name(elements);
        Names names;
        for (const auto& element : elements)
            names.push_back(element.name);
        EXPECT_EQ(names, sorted) << testing::PrintToString(listed);
        // compare_names_ignore_case must agree with the sorted order: no name may compare below
        // the one before it. For equal keys such as ß and ẞ it returns false in both directions.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            EXPECT_FALSE(api::compare_names_ignore_case(sorted[i], sorted[i - 1]));
    }
}

TEST(ExplorerPaths, StripVerbatimPrefixIsPureText) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(\\?\C:\Users\a)", R"(C:\Users\a)"},
        {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
        {R"(\\?\unc\server\share)", R"(unc\server\share)"}, // the prefix is compared exactly
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(C:\x)", R"(C:\x)"},
        {"/home/a", "/home/a"},
        {"/home/\xFF", "/home/\uFFFD"},
    };
    for (const auto& [path, text] : cases)
        EXPECT_EQ(api::strip_verbatim_prefix(path), text) << path;
}

// The tree holds outside.txt at the top and, in folder, two files, the folders A and empty, a link
// to-file to ../outside.txt and a link to nothing. At the top, to-dir links to folder/A, so each
// kind of entry and link has a case.
class Explorer : public ::testing::Test {
protected:
    Explorer() {
        root.write("outside.txt", "o");
        root.write("folder/b.txt", "b");
        root.write("folder/a.txt", "a");
        root.mkdir("folder/A");
        root.mkdir("folder/empty");
        fs::create_symlink("../outside.txt", root.path() / "folder/to-file");
        fs::create_symlink("nowhere", root.path() / "folder/broken");
        fs::create_directory_symlink("folder/A", root.path() / "to-dir");
    }

    // Builds the JSON text of one listing element, with both fields escaped by json_string.
    std::string entry(std::string_view name, const fs::path& path) {
        return R"({"name":)" + json_string(name) + R"(,"path":)" + json_string(path) + "}";
    }

    TempFolder root;
    // Members start in declaration order, so root exists when canonical runs. Answers carry
    // canonical paths, which is why real is used even if the temporary path runs through links.
    const fs::path real = fs::canonical(root.path());
    TestServer server{state_for(root.path())};
};

// The content is sorted by lower-cased name, so A comes before a.txt. The to-file entry carries
// its target's canonical path.
TEST_F(Explorer, AnswersFoldersFilesAndErrors) {
    const fs::path folder = real / "folder";
    const std::string listing =
        R"({"type":"directory","path":)" + json_string(folder) + R"(,"parent":)" +
        json_string(real) + R"(,"content":[)" + entry("A", folder / "A") + "," +
        entry("a.txt", folder / "a.txt") + "," + entry("b.txt", folder / "b.txt") + "," +
        entry("broken", folder / "broken") + "," + // cannot be canonicalised: as joined
        entry("empty", folder / "empty") + "," + entry("to-file", real / "outside.txt") + "]}";
    struct Case {
        std::string path;
        unsigned status;
        std::string body;
    };
    const std::string not_found =
        R"~({"type":"error","message":"Introuvable: No such file or directory (os error 2)"})~";
    // Besides exact paths, these cases show that leading blanks, a trailing em space and a
    // trailing slash are ignored. A link is listed as its target, and a missing target or a path
    // through a file gives 404 with the system text. A device such as /dev/null gives 400.
    const Case cases[] = {
        {(real / "folder").native(), 200, listing},
        {" \t" + (root.path() / "folder/").native() + "\u2003", 200, listing},
        {(root.path() / "folder/empty").native(), 200,
         R"({"type":"directory","path":)" + json_string(folder / "empty") + R"(,"parent":)" +
             json_string(folder) + R"(,"content":[]})"},
        // The parent comes from the path as sent: a final ".." is a component, "." is none.
        {(root.path() / "folder/empty/..").native(), 200,
         R"({"type":"directory","path":)" + json_string(folder) + R"(,"parent":)" +
             json_string(folder / "empty") + R"(,"content":[)"},
        {(root.path() / "to-dir/./.").native(), 200,
         R"({"type":"directory","path":)" + json_string(folder / "A") + R"(,"parent":)" +
             json_string(real) + R"(,"content":[]})"},
        {(root.path() / "folder/b.txt").native(), 200,
         R"({"type":"file","path":)" + json_string(folder / "b.txt") +
             R"(,"name":"b.txt","parent":)" + json_string(folder) + "}"},
        {(root.path() / "folder/to-file").native(), 200,
         R"({"type":"file","path":)" + json_string(real / "outside.txt") +
             R"(,"name":"to-file","parent":)" + json_string(folder) + "}"},
        {(root.path() / "missing").native(), 404, not_found},
        {(root.path() / "folder/broken").native(), 404, not_found},
        {(root.path() / "outside.txt/x").native(), 404,
         R"~({"type":"error","message":"Introuvable: Not a directory (os error 20)"})~"},
        {"/dev/null", 400, R"({"type":"error","message":"Type de ressource non supporté"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The path goes in an object with a path field here; later tests send a one-element array
        // instead.
        ClientResponse response =
            post_json(server, "/api/explorer", R"({"path":)" + json_string(c.path) + "}");
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        // A body ending in [ is only a prefix: the content of folder is checked in the first case.
        if (c.body.ends_with('[')) { // a folder whose content this test does not fix
            EXPECT_TRUE(response.body().starts_with(c.body)) << response.body();
        } else {
            EXPECT_EQ(response.body(), c.body);
        }
    }
}

// At / the answer's parent is null rather than a path.
TEST_F(Explorer, TheRootHasNoParent) {
    auto reply = boost::json::parse(post_json(server, "/api/explorer", R"({"path":"/"})").body());
    EXPECT_EQ(reply.at("type"), "directory");
    EXPECT_EQ(reply.at("path"), "/");
    EXPECT_TRUE(reply.at("parent").is_null());
}

TEST_F(Explorer, RelativePathsResolveAgainstTheProcessDirectory) {
    // Relative paths resolve against the process working directory, set here to folder. An empty
    // or blank path lists that directory itself, and .. lists its parent with folder as the parent
    // field.
    CurrentDirectory here(root.path() / "folder");
    // The files folder names another folder: it plays no part.
    ASSERT_EQ(post_json(server, "/api/current-directory", R"(["A"])").result_int(), 200);
    const fs::path folder = real / "folder";
    struct Case {
        std::string path;
        fs::path listed, parent;
    };
    const Case cases[] = {
        {"", folder, real},          {" \n ", folder, real},
        {"A", folder / "A", folder}, {"empty", folder / "empty", folder},
        {"..", real, folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = boost::json::parse(
            post_json(server, "/api/explorer", "[" + json_string(c.path) + "]").body());
        EXPECT_EQ(reply.at("type"), "directory");
        EXPECT_EQ(reply.at("path").as_string(), c.listed.native());
        EXPECT_EQ(reply.at("parent").as_string(), c.parent.native());
    }
}

// The folder belongs to the unprivileged user but has no permissions at all. That user then runs
// its own router, so the listing fails with EACCES and gives 500 rather than 404.
TEST_F(Explorer, AFolderThatCannotBeListedIs500) {
    // Its own owner may not list it; asked through the router as that owner.
    const fs::path closed = root.path() / "closed";
    root.mkdir("closed");
    ASSERT_EQ(::chown(closed.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    fs::permissions(closed, fs::perms::none);
    const std::string answer = as_unprivileged([&] {
        auto router = build_router(state_for(root.path()));
        Response response = run_to_end(
            router->handle(make_request(http::verb::post, "/api/explorer",
                                        "[" + json_string(closed) + "]", "application/json")));
        return std::to_string(response.result_int()) + " " + response.body();
    });
    // The permissions come back before the check, so the folder is open again whether the check
    // passes or not.
    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_EQ(
        answer,
        R"~(500 {"type":"error","message":"Erreur lecture répertoire: Permission denied (os error 13)"})~");
}

} // namespace
} // namespace vantorelle
