// The folder routes end to end: /api/get-config, /api/useConfig, /api/current-directory.
#include "core/transpile_cache.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace test;

// The exact body that /api/get-config answers: ok, then code, executable and fileBase, each path
// quoted by json_string, so tests compare whole strings.
std::string config_body(const fs::path& code, const fs::path& executable, const fs::path& files) {
    return R"({"ok":true,"code":)" + json_string(code) + R"(,"executable":)" +
           json_string(executable) + R"(,"fileBase":)" + json_string(files) + "}";
}

// Puts one entry into the process's transpile cache, so that a test can see it go.
void fill_transpile_cache() {
    // The key is always the same, so each call replaces one entry: a refused change leaves exactly
    // one, an applied one leaves none.
    transpile_cache().insert_or_assign(TranspileKey("/x/app.ts"),
                                       TranspiledEntry{1, std::make_shared<const std::string>("")});
}

// Each test gets a fresh temporary tree: code, exe, other/code, other/exe, file.txt, and link, a
// folder link to other through the canonical root.
class ConfigRoutes : public ::testing::Test {
protected:
    ConfigRoutes() {
        root.mkdir("code");
        root.mkdir("exe");
        root.mkdir("other/code");
        root.mkdir("other/exe");
        root.write("file.txt", "f");
        fs::create_directory_symlink(real / "other", root.path() / "link");
    }

    std::string config() { return post(server, "/api/get-config").body(); }

    TempFolder root;
    // The canonical root, the form in which the folder routes store resolved folders.
    const fs::path real = fs::canonical(root.path());
    // As start-up builds them: not canonical.
    const fs::path code = root.path() / "x/../code";
    const fs::path exe = root.path() / "exe/";
    TestServer server{
        AppState::make(code, exe, root.path(), std::make_shared<ChildServerRegistry>())};
};

TEST_F(ConfigRoutes, GetConfigReportsTheFoldersAsStoredWhateverTheBody) {
    const std::string expected = config_body(code, exe, root.path());
    struct Case {
        std::string body;
        std::optional<std::string> content_type;
    };
    // An empty body without content type, a JSON object naming code, and plain text: each gets 200
    // and the same stored folders.
    for (const Case& c : {Case{"", std::nullopt}, Case{R"({"code":1})", "application/json"},
                          Case{"not json", "text/plain"}}) {
        SCOPED_TRACE(c.body);
        ClientResponse response = post(server, "/api/get-config", c.body, c.content_type);
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        EXPECT_EQ(response.body(), expected);
    }
}

TEST_F(ConfigRoutes, UseConfigTestsBothFoldersBeforeChangingAnything) {
    const std::string folder = (root.path() / "code").native();
    const std::string file = (root.path() / "file.txt").native();
    const std::string missing = (root.path() / "missing").native();
    struct Case {
        std::string code, executable, message;
    };
    // Each array holds code then executable; when both are bad the code folder's message wins, so
    // code is checked first, and an empty name counts as not a folder.
    const Case cases[] = {
        {"", folder, "folder n'est pas un dossier"},
        {missing, folder, "folder n'est pas un dossier"},
        {file, folder, "folder n'est pas un dossier"},
        {missing, file, "folder n'est pas un dossier"}, // code is tested first
        {folder, file, "executable n'est pas un dossier"},
        {folder, "", "executable n'est pas un dossier"},
    };
    // The folders before any attempt; every refusal must leave them as they are.
    const std::string before = config();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " | " + c.executable);
        // Refilled each round, so that a refusal which emptied the cache would show up as size 0.
        fill_transpile_cache();
        ClientResponse response =
            post_json(server, "/api/useConfig",
                      "[" + json_string(c.code) + "," + json_string(c.executable) + "]");
        EXPECT_EQ(response.result_int(), 400);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        EXPECT_EQ(response.body(), R"({"ok":false,"message":)" + json_string(c.message) + "}");
        EXPECT_EQ(config(), before);
        EXPECT_EQ(transpile_cache().size(), 1u);
    }
}

TEST_F(ConfigRoutes, UseConfigStoresCanonicalFoldersAndEmptiesTheTranspileCache) {
    struct Case {
        fs::path code, executable; // as sent
        fs::path stored_code, stored_executable;
    };
    // Sent through the link, with ./ and a trailing slash, the folders are stored resolved under
    // real/other; code/../exe resolves to exe although the name starts under code.
    const Case cases[] = {
        {root.path() / "link/code", root.path() / "link/./exe/", real / "other/code",
         real / "other/exe"},
        // The folders in use already: stored again, and the cache is emptied all the same.
        {real / "other/code", real / "other/exe", real / "other/code", real / "other/exe"},
        {root.path() / "code/../exe", root.path() / "code", real / "exe", real / "code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.native());
        fill_transpile_cache();
        // The object form, with its keys in the other order, is accepted like the array form.
        ClientResponse response = post_json(server, "/api/useConfig",
                                            R"({"executable":)" + json_string(c.executable) +
                                                R"(,"code":)" + json_string(c.code) + "}");
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(response.body(),
                  R"~({"ok":true,"message":"Configuration appliquée (code + executable)"})~");
        // The files folder stays the root as given: useConfig changes only code and executable.
        EXPECT_EQ(config(), config_body(c.stored_code, c.stored_executable, root.path()));
        EXPECT_EQ(transpile_cache().size(), 0u);
    }
}

TEST_F(ConfigRoutes, RelativeFoldersResolveAgainstTheProcessDirectory) {
    // The files folder names another folder: it plays no part.
    post_json(server, "/api/current-directory", "[" + json_string(root.path() / "other") + "]");
    CurrentDirectory here(root.path());
    const fs::path files = real / "other";

    EXPECT_EQ(post_json(server, "/api/useConfig", R"([".", "."])").result_int(), 200);
    EXPECT_EQ(config(), config_body(real, real, files));

    struct Case {
        std::string path; // as sent
        unsigned status;
        std::string message;
        fs::path current; // the files folder afterwards
    };
    const std::string missing = "No such file or directory (os error 2)";
    // Empty or whitespace-only paths, ideographic and no-break spaces included, select the process
    // directory; spaces around a name are trimmed; the link is resolved before the "..". A failing
    // path keeps the folder the previous case set, real/other/exe.
    const Case cases[] = {
        {"", 200, "Répertoire courant des fichiers mis à jour", real},
        {" \t\u3000\u00a0", 200, "Répertoire courant des fichiers mis à jour", real},
        // Sent twice, a relative name selects the same folder twice.
        {"  code  ", 200, "Répertoire courant des fichiers mis à jour", real / "code"},
        {"code", 200, "Répertoire courant des fichiers mis à jour", real / "code"},
        {"link/code/..", 200, "Répertoire courant des fichiers mis à jour", real / "other"},
        {(root.path() / "link" / "exe").native(), 200, "Répertoire courant des fichiers mis à jour",
         real / "other/exe"},
        {"missing", 404, "Introuvable: " + missing, real / "other/exe"},
        {"missing/deeper", 404, "Introuvable: " + missing, real / "other/exe"},
        {"file.txt", 400, "Le chemin fourni n'est pas un dossier", real / "other/exe"},
        {"file.txt/x", 404, "Introuvable: Not a directory (os error 20)", real / "other/exe"},
        {"/", 200, "Répertoire courant des fichiers mis à jour", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClientResponse response =
            post_json(server, "/api/current-directory", R"({"path":)" + json_string(c.path) + "}");
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        // Every answer, failed or not, carries the files folder now in use as current.
        EXPECT_EQ(response.body(), std::string(R"({"ok":)") + (c.status == 200 ? "true" : "false") +
                                       R"(,"message":)" + json_string(c.message) +
                                       R"(,"current":)" + json_string(c.current) + "}");
        // code and executable stay the real folder set by the first useConfig; only fileBase
        // follows.
        EXPECT_EQ(config(), config_body(real, real, c.current));
    }
}

TEST_F(ConfigRoutes, ServersDoNotSeeEachOthersFoldersButShareTheTranspileCache) {
    // Same folders as server, but a state of its own.
    TestServer other{
        AppState::make(code, exe, root.path(), std::make_shared<ChildServerRegistry>())};
    const std::string untouched = config();

    fill_transpile_cache();
    post_json(other, "/api/useConfig",
              "[" + json_string(real / "other/code") + "," + json_string(real / "other/exe") + "]");
    post_json(other, "/api/current-directory", "[" + json_string(real / "code") + "]");
    EXPECT_EQ(post(other, "/api/get-config").body(),
              config_body(real / "other/code", real / "other/exe", real / "code"));
    // Changes made through other leave server's folders alone, yet the process-wide cache is
    // emptied by other's useConfig.
    EXPECT_EQ(config(), untouched);
    EXPECT_EQ(transpile_cache().size(), 0u);

    // And the other way round: server's new files folder does not reach other.
    post_json(server, "/api/current-directory", "[" + json_string(real / "exe") + "]");
    EXPECT_EQ(post(other, "/api/get-config").body(),
              config_body(real / "other/code", real / "other/exe", real / "code"));
}

} // namespace
} // namespace vantorelle
