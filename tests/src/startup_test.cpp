/*
 * Tests the startup steps: naming the base folder and the window from the program's path, creating
 * that folder, the initial application state, and finding and unpacking an archive appended to the
 * program file after a marker. The Start fixture puts a program file next to a base folder that
 * has an empty code/ folder. It captures the console around embedding_at_start and
 * extract_embedded_archive. Archives are built in memory with zip_of and appended with packed. The
 * tests check the results on disk: which files exist, their bytes, their modes and the folder
 * tree, plus the exact lines printed.
 */
#include "pages/pages.hpp"
#include "platform/executable_name.hpp"
#include "src/startup.hpp"
#include "tests/embed/helpers.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantorelle {
namespace {

using test::TempFolder;
using testing::declaring_size;
using testing::le;
using testing::listed_times;
using testing::packed;
using testing::read;
using testing::tree;
using testing::write;
using testing::zip_of;
namespace fs = std::filesystem;

// Prefix of the standard-error line printed for each entry name that extraction skips; one line
// per skipped name, in archive order.
const std::string suspect = "⚠️  Chemin suspect ignoré: ";
// Prefix of the single standard-error line printed when the archive as a whole is refused.
const std::string invalid = "❌ ZIP invalide : ";

TEST(BaseFolder, FollowsTheExecutablesStem) {
    struct Case {
        const char* executable;
        const char* base;
    };
    // Worked cases: "a.b.exe" drops only the last extension; "x." has extension "." and stem "x";
    // a leading-dot name like ".x" has no extension, so "_data" is appended as for a bare name;
    // "..x" has stem "." under std::filesystem rules; an undecodable stem falls back to "app";
    // "/tools/" appends "_data" to "/tools".
    const Case cases[] = {
        {"/tools/monprojet.exe", "/tools/monprojet"},
        {"/tools/a.b.exe", "/tools/a.b"},
        {"/tools/x.", "/tools/x"},
        // A name without extension would be the program itself.
        {"/tools/monprojet", "/tools/monprojet_data"},
        {"/tools/.x", "/tools/.x_data"},
        {"/tools/..x", "/tools/."},
        {"/tools/\xC3\xA9t\xC3\xA9.bin", "/tools/\xC3\xA9t\xC3\xA9"},
        {"/tools/\xFF.exe", "/tools/app"},
        {"/tools/", "/tools_data"},
        {"monprojet.exe", "monprojet"},
        {".", "app"},
        {"/", "./app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_folder_for(c.executable).native(), c.base) << c.executable;
}

TEST(AppDisplayName, IsTheFileNameAsText) {
    struct Case {
        const char* executable;
        const char* name;
    };
    // The undecodable byte 0xFF is replaced by U+FFFD (EF BF BD in UTF-8), and paths with no
    // usable file name ("/", ".", "..") fall back to "App".
    const Case cases[] = {
        {"/tools/monprojet.exe", "monprojet.exe"},
        {"/tools/monprojet", "monprojet"},
        {"/tools/a\xFF"
         "b.exe",
         "a\xEF\xBF\xBD"
         "b.exe"},
        {"/", "App"},
        {".", "App"},
        {"/tools/..", "App"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::app_display_name(c.executable), c.name) << c.executable;
    // Called with no argument, the name comes from the running test program, so it must never be
    // empty.
    EXPECT_FALSE(platform::app_display_name().empty());
}

TEST(PrepareBaseFolder, CreatesTheFoldersAndSaysWhichOneIsInUse) {
    TempFolder dir;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The base folder line goes to standard output even on success, and standard error stays
    // empty.
    const fs::path base = prepare_base_folder(dir / "monprojet.exe");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "📂 Répertoire (base) : " + (dir / "monprojet").native() + "\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(base, dir / "monprojet");
    EXPECT_TRUE(fs::is_directory(dir / "monprojet" / "code"));

    // A file in the way: both failures are reported and the folder line still comes.
    write(dir / "blocked", "");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // "blocked" is a plain file, so neither the base folder nor its code/ folder can be created.
    prepare_base_folder(dir / "blocked.exe");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string blocked = (dir / "blocked").native();
    EXPECT_EQ(out, "📂 Répertoire (base) : " + blocked + "\n");
    // The expected reason is rebuilt from the same platform call on the same path, so the test
    // matches its wording without hard-coding an errno text.
    const std::string why = platform::create_directories(blocked).error().text();
    EXPECT_TRUE(why.ends_with(")") && why.find(" (os error ") != std::string::npos) << why;
    // Two error lines, in order: first the base folder with its reason, then the code/ folder with
    // no reason.
    EXPECT_EQ(err, "❌ Impossible de créer le dossier " + blocked + " : " + why +
                       "\n❌ Impossible de créer " + blocked + "/code\n");
}

TEST(MainAppState, HoldsTheFoldersAndEmptyRegistries) {
    // The first argument is the base folder, and code/ and executable/ are derived from it; the
    // second argument becomes the files folder as is.
    const AppState state = main_app_state("/tools/monprojet", "/home/me");
    EXPECT_EQ(state.code_folder->get(), "/tools/monprojet/code");
    EXPECT_EQ(state.executable_folder->get(), "/tools/monprojet/executable");
    EXPECT_EQ(state.files_folder->get(), "/home/me");
    // Process ids are handed out from 1, and nothing is running or listening yet.
    EXPECT_EQ(state.next_process_id->load(), 1u);
    EXPECT_EQ(state.own_stop_handle, nullptr);
    EXPECT_FALSE(state.own_port);
    ASSERT_NE(state.processes, nullptr);
    ASSERT_NE(state.child_servers, nullptr);
}

// A base folder beside a program file, started the way `main` starts.
class Start : public ::testing::Test {
protected:
    TempFolder dir;
    fs::path executable = dir / "monprojet.exe";
    fs::path base = dir / "monprojet";

    // code/ exists but holds no index.html, so each test starts as a first start.
    void SetUp() override { fs::create_directories(base / "code"); }

    void program(std::string bytes) { write(executable, bytes); }

    // embedding_at_start with its console lines.
    bool start(std::string* out = nullptr, std::string* err = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Returns whether the program file carries an embedded archive; output is captured even
        // when the caller passes no string to receive it.
        const bool has_embedding = embedding_at_start(base, executable);
        std::string o = ::testing::internal::GetCapturedStdout();
        std::string e = ::testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return has_embedding;
    }

    // extract_embedded_archive over `archive` with its standard error.
    bool extract(std::string_view archive, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        // Only success or failure is kept here; tests that need the error value call
        // extract_embedded_archive directly.
        const bool done = extract_embedded_archive(base, archive).has_value();
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return done;
    }
};

TEST_F(Start, FirstStartWritesThePagesThenUnpacksLaterStartsOnlyCheck) {
    const std::string archive = zip_of({
        {"code/index.html", "archived index"},
        {"code/sub/a.txt", "a"},
        {"executable/tool.sh", "#!/bin/sh\n"},
        {"other/x.txt", "x"},
    });
    // The program file becomes its own bytes, then the marker, then the archive.
    program(packed("program bytes", archive));

    std::string out, err;
    EXPECT_TRUE(start(&out, &err));
    // A successful first start prints nothing on either stream.
    EXPECT_EQ(out + err, "");
    // The archived index.html replaces the built-in page; explorer.html stays built-in.
    EXPECT_EQ(read(base / "code/index.html"), "archived index");
    EXPECT_EQ(read(base / "code/explorer.html"), pages::explorer_html());
    EXPECT_EQ(read(base / "code/sub/a.txt"), "a");
    EXPECT_EQ(read(base / "executable/tool.sh"), "#!/bin/sh\n");
    EXPECT_EQ(read(base / "other/x.txt"), "x");

    // A later start unpacks nothing and prints nothing, whatever the archive holds.
    fs::remove(base / "code/sub/a.txt");
    // The removed file stays gone, which shows that a later start writes nothing.
    EXPECT_TRUE(start(&out, &err));
    EXPECT_EQ(out + err, "");
    EXPECT_FALSE(fs::exists(base / "code/sub/a.txt"));
    program(packed("program bytes", "not an archive"));
    // Bytes after the marker that are no archive make the result false, yet nothing is printed or
    // written.
    EXPECT_FALSE(start(&out, &err));
    EXPECT_EQ(out + err, "");
    program("no marker at all");
    EXPECT_FALSE(start());

    // Without code/index.html the next start is a first start again.
    fs::remove(base / "code/index.html");
    program(packed("program bytes", archive));
    EXPECT_TRUE(start());
    EXPECT_EQ(read(base / "code/sub/a.txt"), "a");
}

TEST_F(Start, FirstStartWithoutArchiveWritesTheBuiltInPages) {
    // Three kinds of program file with no complete marker: a tiny file, the marker without its
    // first byte, and plain bytes.
    for (const std::string& bytes :
         {std::string("tiny"), std::string(embed::embed_marker()).substr(1),
          std::string("program without marker")}) {
        fs::remove_all(base / "code");
        fs::create_directories(base / "code");
        program(bytes);
        std::string out, err;
        EXPECT_FALSE(start(&out, &err)) << bytes;
        EXPECT_EQ(out + err, "") << bytes;
        EXPECT_EQ(read(base / "code/index.html"), pages::index_html());
        EXPECT_EQ(read(base / "code/explorer.html"), pages::explorer_html());
    }
    // A missing program file is no archive either.
    fs::remove_all(base / "code");
    fs::create_directories(base / "code");
    fs::remove(executable);
    // A missing program file still gets the built-in pages written.
    EXPECT_FALSE(start());
    EXPECT_TRUE(fs::exists(base / "code/index.html"));
}

TEST_F(Start, AFolderNamedIndexHtmlMakesEveryStartALaterStart) {
    fs::create_directories(base / "code/index.html");
    program(packed("p", zip_of({{"code/a.txt", "a"}})));
    // A folder at code/index.html counts as present: the archive is found, but nothing is unpacked
    // and no built-in page is written.
    EXPECT_TRUE(start());
    EXPECT_EQ(tree(base), (std::vector<std::string>{"code/", "code/index.html/"}));
}

TEST_F(Start, TheLastMarkerWins) {
    // Packed twice: the second archive is read.
    const std::string first = zip_of({{"code/first.txt", "1"}});
    const std::string second = zip_of({{"code/second.txt", "2"}});
    // Layout: program, marker, first, marker, second; the archive after the last marker is the one
    // unpacked.
    program(packed(packed("program", first), second));
    EXPECT_TRUE(start());
    EXPECT_FALSE(fs::exists(base / "code/first.txt"));
    EXPECT_EQ(read(base / "code/second.txt"), "2");

    // An archive that holds the marker bytes (copies of the program, plain and packed) still
    // opens: the occurrences inside it are passed over. A later start finds it too.
    fs::remove_all(base / "code");
    fs::create_directories(base / "code");
    // copy itself holds two markers, the second at its very end, so the outer archive carries
    // marker bytes inside its entry data.
    const std::string copy = packed(packed("program", first), "");
    program(packed(
        packed("program", first),
        zip_of({{"code/a.txt", "a"}, {"executable/copy", copy}, {"executable/z.txt", "z"}})));
    std::string err;
    EXPECT_TRUE(start(nullptr, &err));
    EXPECT_EQ(err, "");
    // Only a.txt comes from the archive; the other two files are the built-in pages, and nothing
    // from `first` appears.
    EXPECT_EQ(tree(base / "code"),
              (std::vector<std::string>{"a.txt", "explorer.html", "index.html"}));
    EXPECT_EQ(read(base / "executable/copy"), copy);
    EXPECT_EQ(read(base / "executable/z.txt"), "z");
    EXPECT_TRUE(start(nullptr, &err));
}

TEST_F(Start, FilesOfTheExecutableFolderAreUnpackedRunnable) {
    // Over an existing file of other bits too: the archive is unpacked again whenever
    // code/index.html is gone.
    write(base / "executable/old.sh", "");
    fs::permissions(base / "executable/old.sh", fs::perms(0600));
    EXPECT_TRUE(extract(zip_of({{"code/page.html", "p"},
                                {"executable/tool.sh", "#!/bin/sh\n"},
                                {"./executable/sub/run.sh", "#!/bin/sh\n"},
                                {"executable/old.sh", "#!/bin/sh\n"},
                                {"other/executable/x", "x"}})));
    // umask can only be read by setting it, so it is set to 0 and then restored at once.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    // A plain new file follows the umask; a program is runnable whatever it is.
    const auto plain = static_cast<unsigned>(0644 & ~umask_now);
    // Mode 0755 goes only to entries under the top-level executable/ folder, after a leading "./"
    // is dropped; "other/executable/x" stays plain. The pre-existing 0600 file is also made 0755.
    const std::pair<const char*, unsigned> cases[] = {
        {"code/page.html", plain},   {"executable/tool.sh", 0755},  {"executable/sub/run.sh", 0755},
        {"executable/old.sh", 0755}, {"other/executable/x", plain},
    };
    for (const auto& [file, mode] : cases)
        EXPECT_EQ(static_cast<unsigned>(fs::status(base / file).permissions()), mode) << file;
}

TEST_F(Start, TheArchiveIsFoundWhereverTheSearchCutsTheFile) {
    // The file is searched from its end in pieces of 1 MiB: markers across a border, in the
    // first piece and at the very start are all found, and the last one still wins.
    const std::string marker(embed::embed_marker());
    // The lengths put the last marker in different spots: inside the final piece; marker plus
    // archive filling exactly one piece; the marker crossing a piece border; the archive exactly
    // one piece; and the marker more than two pieces from the end.
    const std::size_t piece = 1 << 20;
    for (std::size_t length :
         {std::size_t{3}, piece - marker.size(), piece - 5, piece, 2 * piece + 7}) {
        SCOPED_TRACE(length);
        const std::string archive(length, 'a');
        // "old" sits between two markers, so finding the first marker would return "old" plus
        // marker plus archive instead of the archive.
        const std::string bytes = std::string(2 * piece, 'p') + marker + "old" + marker + archive;
        program(bytes);
        auto found = find_embedded_archive(executable);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->bytes(), archive);
    }
    // A marker at offset 0 has no program bytes before it.
    program(marker + "only");
    auto found = find_embedded_archive(executable);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes(), "only");
    // Three whole pieces with no marker give no result.
    program(std::string(3 * piece, 'p'));
    EXPECT_FALSE(find_embedded_archive(executable));
}

TEST_F(Start, AMarkerInsideTheArchiveDoesNotHideIt) {
    // A packed program whose folders held the program itself: its archive carries the marker,
    // with more than a search piece after it, and the archive behind the earlier marker wins.
    const std::string marker(embed::embed_marker());
    embed::ZipWriter zip(std::chrono::system_clock::now());
    ASSERT_TRUE(zip.add_entry("code/index.html", "<p>packed</p>"));
    // The entry puts a marker followed by 3 MiB, which is more than one search piece, so scanning
    // from the end meets this inner marker before the real one.
    ASSERT_TRUE(zip.add_entry("executable/copy.bin", "prog" + marker + std::string(3 << 20, 'z')));
    const std::string archive = std::move(zip).finish();
    program(std::string(1 << 20, 'p') + marker + archive);
    auto found = find_embedded_archive(executable);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes(), archive);
}

TEST_F(Start, SuspectNamesAreSkippedAndTheRestIsUnpacked) {
    // Names that climb out of the base folder, are rooted, use a drive letter anywhere, or are
    // "..".
    const std::vector<std::string> refused = {"code/../x", "/x",        "\\x", "C:x",
                                              "C:\\x",     "code/c:/x", ".."};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : refused)
        files.emplace_back(name, "evil");
    // A leading "./" is dropped, and backslashes are read as folder separators.
    files.emplace_back("./code/a.txt", "a");
    files.emplace_back("code\\sub\\b.txt", "b");
    const std::string archive = zip_of(files);

    std::string err;
    EXPECT_TRUE(extract(archive, &err));
    std::string expected;
    for (const auto& name : refused)
        expected += suspect + name + "\n";
    // Each refused name gets one line, in archive order, and the whole extraction still succeeds.
    EXPECT_EQ(err, expected);
    EXPECT_EQ(read(base / "code/a.txt"), "a");
    EXPECT_EQ(read(base / "code/sub/b.txt"), "b");
    // Nothing landed outside the base folder.
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"monprojet/", "monprojet/code/", "monprojet/code/a.txt",
                                        "monprojet/code/sub/", "monprojet/code/sub/b.txt"}));
}

TEST_F(Start, ExtractionStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Unlike suspect names, which are skipped, these entries end extraction with failure before
    // code/after.txt is reached. A folder entry (trailing slash) fails even when the folder
    // exists.
    const Case cases[] = {
        {"folder entry", {{"code/before.txt", "b"}, {"code/sub/", ""}, {"code/after.txt", "a"}}},
        {"folder entry that exists", {{"code/x.txt", "x"}, {"code/", ""}, {"code/after.txt", "a"}}},
        {"no plain name", {{".", ""}, {"code/after.txt", "a"}}},
        {"file in the way of a folder",
         {{"code/f", "f"}, {"code/f/g", "g"}, {"code/after.txt", "a"}}},
        {"NUL in the name", {{std::string("code/a\0b", 8), "x"}, {"code/after.txt", "a"}}},
    };
    for (const auto& c : cases) {
        fs::remove_all(base);
        EXPECT_FALSE(extract(zip_of(c.files))) << c.what;
        EXPECT_FALSE(fs::exists(base / "code/after.txt")) << c.what;
    }
}

TEST_F(Start, ExtractionFailureNamesWhatItConcerns) {
    auto folder_entry = extract_embedded_archive(base, zip_of({{"code/sub/", ""}}));
    ASSERT_FALSE(folder_entry);
    // Error format: the entry name followed by a short reason.
    EXPECT_EQ(folder_entry.error(), "code/sub/: a folder entry");
    auto in_the_way = extract_embedded_archive(base, zip_of({{"code/f", "f"}, {"code/f/g", "g"}}));
    ASSERT_FALSE(in_the_way);
    // Error format: the full target path, the failing system call, then the system's text for the
    // errno.
    EXPECT_EQ(in_the_way.error(),
              (base / "code/f/g").string() + ": openat: " + platform::error_text(ENOTDIR));
}

TEST_F(Start, ADamagedEntryStaysPartlyWrittenAndStopsExtraction) {
    std::string archive = zip_of(
        {{"code/a.txt", "good"}, {"code/b.txt", std::string(1000, 'b')}, {"code/c.txt", "c"}});
    const std::size_t b_data = archive.find(std::string(1000, 'b'));
    // The entry's data is found as a plain run of 'b' bytes in the archive, and one byte in its
    // middle is changed.
    archive[b_data + 500] = 'X';
    program(packed("program", archive));
    EXPECT_FALSE(start());
    EXPECT_EQ(read(base / "code/a.txt"), "good");
    // a.txt is complete, b.txt was begun before the damage was noticed, and c.txt is never
    // reached.
    EXPECT_TRUE(fs::exists(base / "code/b.txt"));
    EXPECT_FALSE(fs::exists(base / "code/c.txt"));
    // The built-in pages were written before unpacking, so a failed unpack still turns the next
    // start into a later start.
    EXPECT_TRUE(fs::exists(base / "code/index.html")); // the next start is a later start
}

TEST_F(Start, BadArchivesNeverWriteOutsideTheBaseFolder) {
    const std::string good = zip_of({{"code/a.txt", "a"}, {"../escape.txt", "e"}});
    // An empty archive, garbage, a cut in half, a missing last byte, a missing first seven bytes,
    // and 5000 bytes of 0xFF.
    const std::string cases[] = {
        "",
        "garbage after the marker",
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 1),
        good.substr(7),
        std::string(5000, '\xFF'),
    };
    for (const auto& archive : cases) {
        fs::remove_all(base);
        std::string err;
        EXPECT_FALSE(extract(archive, &err));
        EXPECT_TRUE(err.starts_with(invalid)) << err;
        // Only the empty base folder remains after each failure; no entry of the damaged archive
        // is written.
        EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"monprojet/"}));
    }
    // The same archive whole: the hostile entry is skipped.
    EXPECT_TRUE(extract(good));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST_F(Start, ArchivesThatWouldFillTheDiskAreRefusedBeforeWriting) {
    const std::string one = zip_of({{"code/a.txt", "abc"}});
    struct Case {
        const char* what;
        std::string archive;
        const char* reason;
    };
    // Both archives must be refused before any entry is written, each with a reason that names
    // what was found.
    const Case cases[] = {
        {"entries sharing bytes", listed_times(zip_of({{"code/z.bin", std::string(4096, 'z')}}), 8),
         "overlap"},
        {"more than the free space", declaring_size(one, std::uint64_t{1} << 62), "bytes free"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(extract(c.archive, &err)) << c.what;
        EXPECT_TRUE(err.starts_with(invalid)) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // A refusal is exactly one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(tree(base), (std::vector<std::string>{"code/"})) << c.what;
    }
}

TEST_F(Start, AnEntryNeverGetsMoreThanItsDeclaredSize) {
    // The central directory says 3 bytes; the local header and the data say 6.
    std::string archive = zip_of({{"code/a.txt", "abcdef"}, {"code/b.txt", "b"}});
    // With no archive comment, the end-of-central-directory record is the last 22 bytes, and its
    // offset 16 holds the central directory's start. The first header there is code/a.txt.
    const auto cd_offset = static_cast<std::size_t>(le(archive, archive.size() - 22 + 16, 4));
    // Offset 24 of a central directory header is the low byte of the uncompressed size, which
    // changes 6 to 3.
    archive[cd_offset + 24] = 3;
    std::string err;
    EXPECT_FALSE(extract(archive, &err));
    EXPECT_EQ(err, invalid + "entry code/a.txt holds more than its declared size\n");
    // Writing stops at the declared size, so at most 3 of the 6 bytes land on disk; b.txt is never
    // reached.
    EXPECT_LE(fs::file_size(base / "code/a.txt"), 3u);
    EXPECT_FALSE(fs::exists(base / "code/b.txt"));
}

TEST_F(Start, LinksInTheBaseFolderAreNeverFollowed) {
    const fs::path outside = dir / "outside";
    write(outside / "secret.txt", "keep");
    fs::create_directories(outside / "lib");
    // Four links: to a file outside the base, to a folder outside it, to nothing, and one
    // directory link at the base folder's top.
    fs::create_symlink(outside / "secret.txt", base / "code/a.txt");
    fs::create_directory_symlink(outside / "lib", base / "code/lib");
    fs::create_symlink(outside / "missing.txt", base / "code/dangling.txt");
    fs::create_symlink(outside, base / "up");

    const std::vector<std::string> refused = {"code/a.txt", "code/lib/x.js", "code/dangling.txt",
                                              "up/lib/y.js"};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : refused)
        files.emplace_back(name, "evil");
    files.emplace_back("code/ok.txt", "ok");
    std::string err;
    EXPECT_TRUE(extract(zip_of(files), &err));
    std::string expected;
    for (const auto& name : refused)
        expected += suspect + name + "\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(read(base / "code/ok.txt"), "ok");
    // The outside folder keeps exactly what it had, with no new files and secret.txt unchanged.
    EXPECT_EQ(tree(outside), (std::vector<std::string>{"lib/", "secret.txt"}));
    EXPECT_EQ(read(outside / "secret.txt"), "keep");

    // The base folder itself may be a link.
    const fs::path real = dir / "real";
    fs::create_directories(real);
    fs::remove_all(base);
    // A link at the base folder itself is followed, so entries land in the folder it points to.
    fs::create_directory_symlink(real, base);
    EXPECT_TRUE(extract(zip_of({{"code/b.txt", "b"}})));
    EXPECT_EQ(read(real / "code/b.txt"), "b");
}

TEST_F(Start, AnUnwritableBaseFolderFailsSilently) {
    fs::remove_all(base);
    // A plain file stands where the base folder should be.
    write(base, "a file where the folder should be");
    std::string err;
    EXPECT_FALSE(extract(zip_of({{"code/a.txt", "a"}}), &err));
    // This failure prints nothing, unlike an invalid archive.
    EXPECT_EQ(err, "");
}

} // namespace
} // namespace vantorelle
