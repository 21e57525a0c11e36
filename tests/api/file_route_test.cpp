// The file interface end to end: /api/file/*file reads with an empty body and writes any other.
#include "api/types.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantorelle {
namespace {

using namespace test;

class FileRoute : public ::testing::Test {
protected:
    FileRoute() {
        files.write("config.json", R"({"selected":0})");
        files.write("a b.txt", "blank");
        files.write("Makefile", "all:");
        files.write("data.xyz", "?");
        files.write("ab:c", "colon");
        files.write("x.txt", "x");
        files.write("sub/x.txt", "sub x");
        files.write("six.txt", "123456");
        files.mkdir("dir");
    }

    // What the folder holds at `relative`, or nothing.
    std::optional<std::string> on_disk(const std::string& relative) {
        auto bytes = platform::read_file(files.path() / relative);
        return bytes ? std::optional(*bytes) : std::nullopt;
    }

    std::string written(const std::string& relative, const std::string& capture) {
        return R"({"ok":true,"message":)" +
               json_string("Fichier écrit: " + (files.path() / relative).native()) + R"(,"path":)" +
               json_string(capture) + "}";
    }

    TempFolder files;
    TestServer server{state_for(files.path())};
};

TEST_F(FileRoute, ReadsFilesWithTheirGuessedType) {
    struct Case {
        std::string target;
        unsigned status;
        std::string content_type, body;
    };
    const Case cases[] = {
        {"config.json", 200, "application/json", R"({"selected":0})"},
        {"a%20b.txt", 200, "text/plain", "blank"},
        {"Makefile", 200, "application/octet-stream", "all:"},
        {"data.xyz", 200, "application/octet-stream", "?"},
        {"ab:c", 200, "application/octet-stream", "colon"},
        {"./x.txt", 200, "text/plain", "x"},
        {"sub//x.txt/", 200, "text/plain", "sub x"},
        {"sub%2Fx.txt", 200, "text/plain", "sub x"},
        {"missing.json", 404, "text/plain", "Fichier introuvable"},
        {"dir", 404, "text/plain", "Fichier introuvable"},
        {".", 404, "text/plain", "Fichier introuvable"},
        {"x.txt/y", 404, "text/plain", "Fichier introuvable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ClientResponse response = post(server, "/api/file/" + c.target);
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response[http::field::content_type], c.content_type);
        EXPECT_EQ(response.body(), c.body);
    }
}

TEST_F(FileRoute, RefusesPathsThatLeaveTheFolderInBothModes) {
    files.write("../outside-x", "outside");
    for (std::string capture :
         {"../x", "sub/../x", "/x", "%5Cx", "C:/x", "sub/C:x", "sub/d:", "..%2Foutside-x"}) {
        for (std::string body : {"", "new"}) {
            SCOPED_TRACE(capture + " with body \"" + body + "\"");
            ClientResponse response = post(server, "/api/file/" + capture, body);
            EXPECT_EQ(response.result_int(), 400);
            EXPECT_EQ(response[http::field::content_type], "text/plain");
            EXPECT_EQ(response.body(), "Chemin invalide");
        }
    }
    EXPECT_EQ(on_disk("../outside-x"), "outside");
    fs::remove(files.path() / "../outside-x");
}

TEST_F(FileRoute, WritesBodiesAndAnswersWhereTheyWent) {
    struct Case {
        std::string target, body, capture, relative;
    };
    const Case cases[] = {
        {"sub/new.txt", "1", "sub/new.txt", "sub/new.txt"},
        {"new/deeper/n.txt", "n", "new/deeper/n.txt", "new/deeper/n.txt"},
        {"a%20b.txt", "\n", "a b.txt", "a b.txt"}, // one line feed is a body
        {"six.txt", "ab", "six.txt", "six.txt"},   // two bytes over six leave two
        {"sub%5Cw.txt", "w", "sub\\w.txt", "sub/w.txt"},
        {"./sub//v.txt", "\xEF\xBB\xBFv", "./sub//v.txt", "sub/v.txt"}, // a BOM is UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ClientResponse response = post(server, "/api/file/" + c.target, c.body);
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        EXPECT_EQ(response.body(), written(c.relative, c.capture));
        EXPECT_EQ(on_disk(c.relative), c.body);
    }
}

TEST_F(FileRoute, ChecksTextBodiesForUtf8) {
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        std::string refusal; // empty: written
    };
    const std::string bad = "Corps non UTF-8 en mode texte: invalid utf-8 sequence of ";
    const std::string ab_ff_c = "ab\xFF"
                                "c";
    const Case cases[] = {
        // Binary mode only for exactly this type, ASCII case and surrounding blanks aside.
        {"application/octet-stream", ab_ff_c, ""},
        {"Application/Octet-Stream", ab_ff_c, ""},
        {" \tapplication/octet-stream ", ab_ff_c, ""},
        {std::nullopt, ab_ff_c, bad + "1 bytes from index 2"},
        {"text/plain", ab_ff_c, bad + "1 bytes from index 2"},
        {"application/octet-stream; charset=binary", ab_ff_c, bad + "1 bytes from index 2"},
        {"application/binary", ab_ff_c, bad + "1 bytes from index 2"},
        {"application/json", ab_ff_c, bad + "1 bytes from index 2"},
        // n: 1 when the first or second byte of a sequence is wrong, 2 for the third, 3 for the
        // fourth; a body cut short inside a valid start is written whole.
        {std::nullopt, "x\xE2\x82", ""},
        {std::nullopt, "\xF0\x9F\x98", ""},
        {std::nullopt, "x\xE0\x80", bad + "1 bytes from index 1"},
        {std::nullopt, "\xC0\xAF", bad + "1 bytes from index 0"},
        {std::nullopt, "\xED\xA0\x80", bad + "1 bytes from index 0"}, // a surrogate
        {std::nullopt, "\xF4\x90\x80\x80", bad + "1 bytes from index 0"},
        {std::nullopt, "é\xE2\x82x", bad + "2 bytes from index 2"},
        {std::nullopt, "\xF0\x9F\x98x", bad + "3 bytes from index 0"},
        {std::nullopt, "\xFF", bad + "1 bytes from index 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type.value_or("(none)") + " " + testing::PrintToString(c.body));
        files.write("t.txt", "before");
        ClientResponse response = post(server, "/api/file/t.txt", c.body, c.content_type);
        if (c.refusal.empty()) {
            EXPECT_EQ(response.result_int(), 200);
            EXPECT_EQ(on_disk("t.txt"), c.body);
        } else {
            EXPECT_EQ(response.result_int(), 400);
            EXPECT_EQ(response[http::field::content_type], "text/plain");
            EXPECT_EQ(response.body(), c.refusal);
            EXPECT_EQ(on_disk("t.txt"), "before");
        }
    }
}

TEST_F(FileRoute, ReportsFailuresWithTheSystemText) {
    struct Case {
        std::string target, body;
        std::string answer;
    };
    const std::string root = files.path().native();
    const Case cases[] = {
        {".", "x", "Échec écriture " + root + ": Is a directory (os error 21)"},
        {"dir", "x", "Échec écriture " + root + "/dir: Is a directory (os error 21)"},
        {"x.txt/y", "x", "Impossible de créer le dossier: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ClientResponse response = post(server, "/api/file/" + c.target, c.body);
        EXPECT_EQ(response.result_int(), 500);
        EXPECT_EQ(response[http::field::content_type], "text/plain");
        EXPECT_EQ(response.body(), c.answer);
    }
    // A body refused for its encoding leaves the folders made for it.
    EXPECT_EQ(post(server, "/api/file/made/here/x.txt", "\xFF").result_int(), 400);
    EXPECT_TRUE(fs::is_directory(files.path() / "made/here"));
    EXPECT_TRUE(fs::is_empty(files.path() / "made/here"));
}

TEST_F(FileRoute, WritesThroughLinksAndKeepsTheMode) {
    files.write("real.txt", "old");
    fs::permissions(files.path() / "real.txt", fs::perms(0640));
    fs::create_symlink("real.txt", files.path() / "link.txt");
    fs::create_symlink("created.txt", files.path() / "dangling.txt");

    EXPECT_EQ(post(server, "/api/file/link.txt", "new").result_int(), 200);
    EXPECT_TRUE(fs::is_symlink(files.path() / "link.txt"));
    EXPECT_EQ(on_disk("real.txt"), "new");
    EXPECT_EQ(fs::status(files.path() / "real.txt").permissions(), fs::perms(0640));

    EXPECT_EQ(post(server, "/api/file/dangling.txt", "made").result_int(), 200);
    EXPECT_TRUE(fs::is_symlink(files.path() / "dangling.txt"));
    EXPECT_EQ(on_disk("created.txt"), "made");

    // A new file gets the mode that creating it in place gives, not a temporary file's.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(post(server, "/api/file/fresh.txt", "f").result_int(), 200);
    EXPECT_EQ(fs::status(files.path() / "fresh.txt").permissions(), fs::perms(0666 & ~mask));
}

// The folder's names, the files a write may leave behind included.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileRoute, AWriteThatFailsPartWayKeepsTheFormerContent) {
    const std::string former(64 * 1024, 'o');
    files.write("sub/kept.bin", former);
    const auto before = names_in(files.path() / "sub");

    // Writes past 1 MiB fail with EFBIG (the program ignores SIGXFSZ, and so does this test).
    platform::ignore_file_size_signal();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ClientResponse response = post(server, "/api/file/sub/kept.bin", std::string(3 << 20, 'n'),
                                   "application/octet-stream");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), "Échec écriture " + (files.path() / "sub/kept.bin").native() +
                                   ": File too large (os error 27)");
    EXPECT_EQ(on_disk("sub/kept.bin"), former);
    EXPECT_EQ(names_in(files.path() / "sub"), before);
}

TEST_F(FileRoute, ConcurrentWritesLeaveOneWholeBody) {
    const std::size_t size = 256 * 1024;
    auto before = names_in(files.path());
    auto writer = [&](char fill) {
        for (int i = 0; i < 20; ++i)
            post(server, "/api/file/shared.bin", std::string(size, fill),
                 "application/octet-stream");
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    // Every read, while they write, sees one writer's whole body.
    for (int i = 0; i < 40; ++i) {
        std::string body = post(server, "/api/file/shared.bin").body();
        if (body == "Fichier introuvable") continue; // not written yet
        ASSERT_EQ(body.size(), size);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    }
    a.join();
    b.join();
    std::string last = *on_disk("shared.bin");
    EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
    before.push_back("shared.bin"); // and no file of a write left beside it
    std::sort(before.begin(), before.end());
    EXPECT_EQ(names_in(files.path()), before);
}

// The most resident memory the process has had so far, in bytes.
std::uint64_t peak_memory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(FileRoute, ReadsNoMoreThanTheLimit) {
    constexpr std::uint64_t limit = api::max_file_body;
    const auto too_large = [&](const std::string& name) {
        return "Erreur de lecture " + (files.path() / name).native() +
               ": File too large (os error 27)";
    };
    // A sparse file one byte over the limit: refused by its size, before any of it is read.
    {
        const int fd = ::open((files.path() / "sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(limit + 1)), 0);
        ::close(fd);
    }
    ClientResponse response = post(server, "/api/file/sparse.bin");
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), too_large("sparse.bin"));

    // A kernel file that gives no size and holds far more than the limit (an entry for every
    // page of the address space): read up to the limit, then refused.
    fs::create_symlink("/proc/self/pagemap", files.path() / "pagemap");
    const std::uint64_t before = peak_memory();
    response = post(server, "/api/file/pagemap");
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response[http::field::content_type], "text/plain");
    EXPECT_EQ(response.body(), too_large("pagemap"));
    // Growing its buffer, the read holds at most the limit and the half of it it had before.
    EXPECT_LT(peak_memory() - before, limit + limit / 2 + (64 << 20));

    // A kernel file of a few lines, which gives no size either, still reads whole.
    fs::create_symlink("/proc/self/status", files.path() / "status");
    response = post(server, "/api/file/status");
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_TRUE(response.body().starts_with("Name:"));
}

TEST_F(FileRoute, AFifoIsWrittenAsItIsAndNeverWaitedOn) {
    const fs::path fifo = files.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refusal = "Échec écriture " + fifo.native() + ": ";

    // Nobody reads it: refused at once.
    ClientResponse response = post(server, "/api/file/fifo", "x");
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), refusal + "No such device or address (os error 6)");

    // A reader that goes before the body is through: a refusal, and the program goes on.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::thread leaves([&] {
        // The body fills the pipe; once the writer waits for room, the reader goes.
        char byte;
        while (::read(reader, &byte, 1) != 1)
            std::this_thread::yield();
        ::close(reader);
    });
    response =
        post(server, "/api/file/fifo", std::string(1 << 20, 'x'), "application/octet-stream");
    leaves.join();
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), refusal + "Broken pipe (os error 32)");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(post(server, "/api/file/x.txt").body(), "x");
}

} // namespace
} // namespace vantorelle
