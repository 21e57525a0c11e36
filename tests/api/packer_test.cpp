// The packer in process, over temporary folders and a small stand-in for the running program.
#include "api/packer.hpp"
#include "embed/embed_format.hpp"
#include "tests/api/support.hpp"
#include "tests/embed/helpers.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantorelle::api {
namespace {

namespace fs = std::filesystem;
using vantorelle::test::TempFolder;
using vantorelle::testing::read;
using vantorelle::testing::tree;
using vantorelle::testing::write;

// The step text used whenever the output file cannot be created, followed in each case by the
// system cause.
const std::string cannot_create = "❌ Impossible de créer le nouvel exécutable: ";

// An output file taken apart: what precedes the archive, and the archive's entries in order.
struct Packed {
    // Bytes that precede the marker, which are the packed copy of the program.
    std::string program;
    std::vector<std::pair<std::string, std::string>> entries; // name, bytes
    // Entry names in the order they appear in the archive.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(entry.first);
        return out;
    }
};

// The program's size is the archive's offset in the file minus the marker's length. Missing
// markers and unreadable archives throw, so a broken output fails the test loudly.
Packed unpack(const std::string& file) {
    const auto archive = embed::archive_after_marker(file);
    if (!archive) throw std::runtime_error("no marker");
    auto reader = embed::ZipReader::open(*archive);
    if (!reader) throw std::runtime_error(reader.error());
    const auto program_size =
        static_cast<std::size_t>(archive->data() - file.data()) - embed::embed_marker().size();
    Packed packed{file.substr(0, program_size), {}};
    // Each entry is read in full and kept with its name, in archive order.
    for (std::size_t i = 0; i < reader->entries().size(); ++i)
        packed.entries.emplace_back(reader->entries()[i].name, *reader->read_all(i));
    return packed;
}

// Each test gets a fresh temporary folder: an executable shell script plays the running program,
// the code and executable folders start empty, and the output's folder already exists.
class Packer : public ::testing::Test {
protected:
    TempFolder dir;
    fs::path program = dir / "bin/vantorelle";
    fs::path code = dir / "code";
    fs::path executable = dir / "tools";
    fs::path output = dir / "out/monprojet.exe";
    const std::string program_bytes = "#!/bin/sh\necho stand-in\n";

    // Mode 0755 gives the program its execute bits, which the output-mode test relies on.
    void SetUp() override {
        write(program, program_bytes);
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(code);
        fs::create_directories(executable);
        fs::create_directories(output.parent_path());
    }

    struct Outcome {
        std::expected<void, PackFailure> result;
        std::string out;
    };

    // Stdout is captured because a successful build prints a line, and the tests compare that
    // line. The program path is passed in, so tests can point the build at a missing or changed
    // program.
    Outcome build(const fs::path& from_code, const fs::path& from_executable, const fs::path& to) {
        ::testing::internal::CaptureStdout();
        auto result = build_standalone_executable(from_code, from_executable, to, program);
        return {std::move(result), ::testing::internal::GetCapturedStdout()};
    }

    // Failure details go to the expectation message, and the output is then read back and taken
    // apart.
    Packed built(const fs::path& from_code, const fs::path& from_executable) {
        const Outcome outcome = build(from_code, from_executable, output);
        EXPECT_TRUE(outcome.result)
            << outcome.result.error().step << ": " << outcome.result.error().cause;
        return unpack(read(output));
    }

    // The route's status, ok flag and message, together with what it printed to stdout and stderr.
    struct Answer {
        unsigned status;
        bool ok;
        std::string message, out, err;
    };

    // /api/embed over `request`, with its console lines.
    Answer embed(EmbedReqAny request, ProgramPath running) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // run_to_end drives the route's operation to its end without a server, so each case is
        // fast and checked directly.
        const EmbedAnswer answer = test::run_to_end(api::embed(std::move(request), running));
        std::string out = ::testing::internal::GetCapturedStdout();
        return {static_cast<unsigned>(answer.status), answer.reply.ok, answer.reply.message,
                std::move(out), ::testing::internal::GetCapturedStderr()};
    }
};

// Parameters are checked in order (code present, code is a folder, executable is a folder) before
// any packing, and each failure is a 400. Failures once packing has begun are all 500 with one
// fixed message; the step and cause go to stderr instead.
TEST_F(Packer, RepliesOfTheRoute) {
    write(code / "index.html", "<!doctype html>");
    write(dir / "file.txt", "");
    const std::string c = code.native(), e = executable.native(), o = output.native();
    const std::string missing_folder = (dir / "nowhere/x.exe").native();
    // The system text for ENOENT, in the form every cause uses here.
    const std::string not_found = "No such file or directory (os error 2)";
    // A running-program path that could not be found at all, as a failed readlink would report it.
    const ProgramPath lost = std::unexpected(platform::SysError{"readlink", ENOENT});
    const std::string ok = "Exécutable créé: ";
    struct Case {
        std::optional<std::string> code, executable;
        std::string output;
        ProgramPath running;
        unsigned status;
        std::string message, err;
    };
    const Case cases[] = {
        {std::nullopt, e, o, program, 400, "Paramètre manquant: 'code' (ou 'folder')", ""},
        {"", e, o, program, 400, "Paramètre manquant: 'code' (ou 'folder')", ""},
        {(dir / "file.txt").native(), e, o, program, 400,
         "'code' n'est pas un dossier: " + (dir / "file.txt").native(), ""},
        {" " + c, e, o, program, 400, "'code' n'est pas un dossier: " + (" " + c), ""},
        {c, c + "/index.html", o, program, 400,
         "'executable' n'est pas un dossier: " + c + "/index.html", ""},
        // The default executable folder is the running program's own.
        {c, std::nullopt, o, dir / "gone/vantorelle", 400,
         "'executable' n'est pas un dossier: " + (dir / "gone").native(), ""},
        // A program path without parent: "." is the folder, and the build then fails.
        {c, "", o, fs::path("vantorelle-nowhere"), 500, "Échec d'empaquetage (panic)",
         "❌ Impossible de lire l'exécutable courant: " + not_found + "\n"},
        {c, e, missing_folder, program, 500, "Échec d'empaquetage (panic)",
         cannot_create + not_found + "\n"},
        {c, e, o, lost, 500, "Échec d'empaquetage (panic)",
         "❌ Impossible de localiser l'exécutable courant: " + not_found + "\n"},
        {c, e, o, dir / "gone/vantorelle", 500, "Échec d'empaquetage (panic)",
         "❌ Impossible de lire l'exécutable courant: " + not_found + "\n"},
        {c, e, o, program, 200, ok + o, ""},
        {c, std::nullopt, o, program, 200, ok + o, ""},
    };
    // The output is removed first, so the later existence check reflects this case alone.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code.value_or("(none)") + " | " + k.executable.value_or("(none)"));
        fs::remove(output);
        const Answer answer = embed({k.code, k.executable, k.output}, k.running);
        const bool done = k.status == 200;
        EXPECT_EQ(answer.status, k.status);
        EXPECT_EQ(answer.ok, done);
        EXPECT_EQ(answer.message, k.message);
        EXPECT_EQ(answer.err, k.err);
        // Only a success prints to stdout; a refused or failed build prints nothing there.
        EXPECT_EQ(answer.out, done ? "✅ Exécutable autonome créé : " + k.output + "\n" : "");
        EXPECT_EQ(fs::exists(output), done);
    }
    // With the default, the program's folder is packed: the program itself among its files.
    EXPECT_EQ(unpack(read(output)).names(),
              (std::vector<std::string>{"code/index.html", "executable/vantorelle"}));
}

// The HTTP route packs the program that is really running, taken from current_executable_path, and
// answers with a compact JSON reply.
TEST_F(Packer, TheRouteAnswersJsonAndPacksTheRunningProgram) {
    write(code / "index.html", "<p>");
    test::TestServer server(test::state_for(code));
    test::Client client(server.port());
    const std::string body = R"({"code":")" + code.native() + R"(","executable":")" +
                             executable.native() + R"(","output":")" + output.native() + "\"}";
    ::testing::internal::CaptureStdout();
    client.send(test::request_to(server, http::verb::post, "/api/embed", body, "application/json"));
    const auto response = client.read();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "application/json");
    EXPECT_EQ(response.body(),
              R"({"ok":true,"message":"Exécutable créé: )" + output.native() + "\"}");
    const Packed packed = unpack(read(output));
    // The comparison uses == inside EXPECT_TRUE so that a mismatch does not print two whole
    // executables.
    EXPECT_TRUE(packed.program == read(*platform::current_executable_path()));
    EXPECT_EQ(packed.entries, (decltype(packed.entries){{"code/index.html", "<p>"}}));
}

// Empty folders add no entries, and every code entry comes before every executable entry.
TEST_F(Packer, WalksEachFolderDepthFirstInListingOrder) {
    for (const char* file : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "sub/d.txt", "z.txt"})
        write(code / file, file);
    fs::create_directories(code / "empty");
    write(executable / "tool.sh", "#!/bin/sh\n");

    // Pre-order in the order the file system lists each folder, as the standard walk gives it.
    std::vector<std::string> expected;
    // The expected order comes from the standard recursive walk itself, because listing order
    // depends on the file system.
    for (const auto& entry : fs::recursive_directory_iterator(code))
        if (entry.is_regular_file())
            expected.push_back("code/" + entry.path().lexically_relative(code).native());
    expected.push_back("executable/tool.sh");

    const Packed packed = built(code, executable);
    EXPECT_EQ(packed.program, program_bytes);
    EXPECT_EQ(packed.names(), expected);
    for (const auto& [name, bytes] : packed.entries) {
        if (name.starts_with("code/")) {
            // Each code file was written with its own relative name as content, so dropping the
            // 5-byte code/ prefix gives its expected bytes.
            EXPECT_EQ(bytes, name.substr(5));
        }
    }
}

// A backslash inside a file name becomes a forward slash, and an invalid byte is replaced by a
// fixed three-byte sequence. The names are sorted because listing order varies.
TEST_F(Packer, NamesAreTextWithForwardSlashes) {
    write(code / "dossier\\a.txt", "1");
    write(code / "\xC3\xA9t\xC3\xA9.txt", "2");
    write(code / "bad\xFF.txt", "3");
    auto names = built(code, executable).names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"code/bad\xEF\xBF\xBD.txt", "code/dossier/a.txt",
                                               "code/\xC3\xA9t\xC3\xA9.txt"}));
}

// A link to a file is packed under the link's name with the target's bytes. Links to folders,
// including the one that loops back, are not entered, and broken links and the FIFO are skipped.
TEST_F(Packer, LinksBelowTheFolderAreNotFollowedInto) {
    write(code / "plain.txt", "plain");
    write(dir / "elsewhere/secret.txt", "secret");
    fs::create_directory_symlink(dir / "elsewhere", code / "folder-link");
    fs::create_directory_symlink(code, code / "loop");
    fs::create_symlink(dir / "elsewhere/secret.txt", code / "file-link");
    fs::create_symlink(dir / "missing", code / "broken");
    ::mkfifo((code / "fifo").c_str(), 0644);
    // The walked folder itself may be a link.
    fs::create_directory_symlink(code, dir / "code-link");

    const Packed packed = built(dir / "code-link", executable);
    auto entries = packed.entries;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (decltype(entries){{"code/file-link", "secret"}, {"code/plain.txt", "plain"}}));
}

// The same folder is walked once for each prefix, in the same order both times, so the second half
// mirrors the first.
TEST_F(Packer, OneFolderAsBothIsPackedTwice) {
    write(code / "a.txt", "a");
    write(code / "sub/b.txt", "b");
    const auto names = built(code, code).names();
    ASSERT_EQ(names.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(names[i].starts_with("code/")) << names[i];
        EXPECT_EQ("executable/" + names[i].substr(5), names[i + 2]);
    }
}

// The first build's names show that its temporary file was never listed.
TEST_F(Packer, AnOutputInsideTheCodeFolderIsPackedByTheNextBuild) {
    write(code / "a.txt", "a");
    output = code / "out.exe";
    EXPECT_EQ(built(code, executable).names(), (std::vector<std::string>{"code/a.txt"}));
    const std::string first = read(output);

    const Packed second = built(code, executable);
    auto entries = second.entries;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (decltype(entries){{"code/a.txt", "a"}, {"code/out.exe", first}}));
    // No temporary file of the build was packed, and none is left.
    EXPECT_EQ(tree(code), (std::vector<std::string>{"a.txt", "out.exe"}));
    // The copy inside holds a marker of its own; the outer archive is still the one found.
    EXPECT_EQ(second.program, program_bytes);
}

// With nothing to pack, the archive is only the 22-byte end record with every count at zero.
TEST_F(Packer, EmptyFoldersGiveAnEmptyArchive) {
    const Outcome outcome = build(code, executable, output);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.out, "✅ Exécutable autonome créé : " + output.native() + "\n");
    const std::string end_record = "PK\x05\x06" + std::string(18, '\0');
    EXPECT_EQ(read(output), program_bytes + std::string(embed::embed_marker()) + end_record);
}

// The cases show the output getting at least 0755 and never the set-id bit: 0644 becomes 0755,
// 0775 stays as it is, and 04755 becomes 0755.
TEST_F(Packer, TheOutputIsRunnableWithTheProgramsBits) {
    const std::pair<unsigned, unsigned> cases[] = {
        {0755, 0755}, {0700, 0755}, {0644, 0755}, {0775, 0775}, {0777, 0777}, {04755, 0755},
    };
    for (const auto& [program_mode, output_mode] : cases) {
        fs::remove(output);
        fs::permissions(program, fs::perms(program_mode));
        ASSERT_TRUE(build(code, executable, output).result);
        EXPECT_EQ(static_cast<unsigned>(fs::status(output).permissions()), output_mode)
            << std::oct << program_mode;
    }
    // An existing output keeps its own bits, as a plain write over it would.
    fs::permissions(output, fs::perms(0750));
    ASSERT_TRUE(build(code, executable, output).result);
    EXPECT_EQ(static_cast<unsigned>(fs::status(output).permissions()), 0750u);
    // The output runs as it is: the stand-in is a script that exits before the bytes packed
    // behind it.
    fs::permissions(program, fs::perms(0755));
    write(program, "#!/bin/sh\necho packed\nexit 0\n");
    ASSERT_TRUE(build(code, executable, output).result);
    // The packed output is run through the shell with its stdout sent to a file, and must exit
    // with 0.
    EXPECT_EQ(vantorelle::testing::run("'" + output.native() + "' > '" +
                                       (dir / "ran.txt").native() + "'"),
              0);
    EXPECT_EQ(read(dir / "ran.txt"), "packed\n");
}

// After each failure, the old content, the 0751 mode and a folder holding nothing but the output
// must remain, so no temporary file is left behind.
TEST_F(Packer, AFailedBuildLeavesAnExistingOutputAsItWas) {
    write(code / "a.txt", std::string(64 * 1024, 'a'));
    // More files than wait between reading and writing, so that a failed write finds the
    // reading side waiting for room.
    for (int i = 0; i < 20; ++i)
        write(code / "many" / std::to_string(i), std::string(4096, 'm'));
    write(output, "previous output");
    fs::permissions(output, fs::perms(0751));
    const auto untouched = [&] {
        EXPECT_EQ(read(output), "previous output");
        EXPECT_EQ(static_cast<unsigned>(fs::status(output).permissions()), 0751u);
        EXPECT_EQ(tree(output.parent_path()), (std::vector<std::string>{"monprojet.exe"}));
    };

    // Before anything is written: the program cannot be read.
    const fs::path real_program = program;
    // The fixture's program path is what build passes on, so this one change makes the program
    // unreadable.
    program = dir / "gone";
    auto outcome = build(code, executable, output);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().step, "❌ Impossible de lire l'exécutable courant");
    untouched();
    program = real_program;

    // While files are read: one that passed the listing fails to read (the kernel refuses to
    // read this one at offset 0).
    fs::create_symlink("/proc/self/mem", code / "unreadable");
    outcome = build(code, executable, output);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().step, "❌ lecture fichier");
    EXPECT_EQ(outcome.result.error().cause, "Input/output error (os error 5)");
    untouched();
    fs::remove(code / "unreadable");

    // While writing: the file-size limit stops each of the three writes in turn.
    const std::pair<rlim_t, const char*> limits[] = {
        {8, "❌ write exe"},
        {program_bytes.size() + 10, "❌ write marker"},
        {program_bytes.size() + 21 + 1000, "❌ write zip"},
    };
    for (const auto& [limit, step] : limits) {
        SCOPED_TRACE(step);
        // In a child of its own: the limit and the ignored signal belong to the process.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &small);
            auto result = build_standalone_executable(code, executable, output, program);
            const bool as_expected = !result && result.error().step == step &&
                                     result.error().cause == "File too large (os error 27)";
            ::_exit(as_expected ? 0 : 1);
        }
        int status = 0;
        // The child's exit code 0 means it saw the expected step and cause.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        untouched();
    }

    // Then a build that succeeds replaces it whole.
    ASSERT_TRUE(build(code, executable, output).result);
    // The entries are a.txt and the 20 files in many.
    EXPECT_EQ(unpack(read(output)).entries.size(), 21u);
}

// Pointing the output at the program, whether directly, through a link or through a path with ..,
// is refused with the busy cause. Nothing is printed, and no file is changed or created.
TEST_F(Packer, RefusesOutputsThatCannotBeWritten) {
    write(code / "a.txt", "a");
    fs::create_symlink(program, dir / "out/link-to-program");
    fs::create_directories(dir / "out/folder/inside");
    struct Case {
        fs::path output;
        std::string cause;
    };
    const Case cases[] = {
        {program, "Text file busy (os error 26)"},
        {dir / "out/link-to-program", "Text file busy (os error 26)"},
        {dir / "bin/../bin/vantorelle", "Text file busy (os error 26)"},
        {dir / "out/folder", "Is a directory (os error 21)"},
        {dir / "out/missing/x", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = build(code, executable, c.output);
        ASSERT_FALSE(outcome.result) << c.output;
        EXPECT_EQ(outcome.result.error().step + ": " + outcome.result.error().cause,
                  cannot_create + c.cause)
            << c.output;
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(read(program), program_bytes);
    EXPECT_TRUE(fs::is_symlink(dir / "out/link-to-program"));
    EXPECT_EQ(tree(dir / "out"),
              (std::vector<std::string>{"folder/", "folder/inside/", "link-to-program"}));
}

// The unreadable file makes sure a build that started reading would report a different error. The
// empty, relative and absolute outputs are therefore all refused before any file is read.
TEST_F(Packer, AnOutputThatCannotBeIsRefusedBeforeAnythingIsRead) {
    // A file that fails to read (the kernel refuses to read this one at offset 0): a build that
    // got as far as reading would report it instead.
    fs::create_symlink("/proc/self/mem", code / "unreadable");
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // The working folder is changed for this test, so the relative output would resolve inside
    // work.
    test::CurrentDirectory inside(work);
    const std::string refused = cannot_create + "No such file or directory (os error 2)\n";
    for (const std::string& out :
         {std::string(), std::string("nowhere/x.exe"), (dir / "nowhere/x.exe").native()}) {
        SCOPED_TRACE(out);
        const Answer answer = embed({code.native(), executable.native(), out}, program);
        EXPECT_EQ(answer.status, 500u);
        EXPECT_EQ(answer.message, "Échec d'empaquetage (panic)");
        EXPECT_EQ(answer.err, refused);
        // Nothing was made in the working folder.
        EXPECT_EQ(tree(work), std::vector<std::string>{});
    }
}

// The link itself stays in place, its target is replaced whole, and no temporary file is left
// beside the target.
TEST_F(Packer, AnOutputThatIsALinkReplacesTheFileItNames) {
    write(dir / "elsewhere/real.exe", "old");
    fs::create_symlink(dir / "elsewhere/real.exe", output);
    ASSERT_TRUE(build(code, executable, output).result);
    EXPECT_TRUE(fs::is_symlink(output));
    EXPECT_EQ(unpack(read(dir / "elsewhere/real.exe")).program, program_bytes);
    EXPECT_EQ(tree(dir / "elsewhere"), (std::vector<std::string>{"real.exe"}));
}

} // namespace
} // namespace vantorelle::api
