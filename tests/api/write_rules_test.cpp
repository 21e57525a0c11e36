// What a write does to what stands at its path (platform/replacement_file.hpp), through both
// routes that write files: /api/file and /api/embed. Each write runs as an unprivileged user
// (tests/core/unprivileged.hpp), the writer: permissions then mean what they mean to a user.
#include "api/packer.hpp"
#include "embed/embed_format.hpp"
#include "support.hpp"
#include "tests/core/unprivileged.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantorelle {
namespace {

using namespace test;

constexpr uid_t other_user = 4321; // owns files that are not the writer's

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The folder a row builds its target in, owned by the writer.
struct Place {
    fs::path folder;

    void own(const fs::path& path, uid_t uid, gid_t gid) const {
        if (as_root()) {
            ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
        }
    }
    // A file holding "old" with `mode`, owned by the writer unless `uid` says otherwise.
    void file(const std::string& name, mode_t mode, uid_t uid = unprivileged_uid(),
              gid_t gid = unprivileged_gid()) const {
        ASSERT_TRUE(platform::write_file(folder / name, "old"));
        ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
        own(folder / name, uid, gid);
    }
    void subfolder(const std::string& name, mode_t mode, uid_t uid = unprivileged_uid(),
                   gid_t gid = unprivileged_gid()) const {
        fs::create_directory(folder / name);
        own(folder / name, uid, gid);
        ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
    }
    void link(const std::string& name, const std::string& to) const {
        fs::create_symlink(to, folder / name);
        own(folder / name, unprivileged_uid(), unprivileged_gid());
    }
};

enum class Write {
    Replaced, // a new file takes the target's place
    InPlace,  // the target itself is emptied and written
    Refused,  // the error a plain open for writing gives; the target as it was
};

struct Row {
    const char* what;
    void (*prepare)(const Place&);
    std::string target;  // what the request names, below the folder
    std::string checked; // the file it comes down to, links followed
    Write write;
    std::string error = {};        // Refused: the system's text
    std::string same_as = {};      // another name of the checked file, which shows the new content
    bool needs_other_user = false; // only root can make another user's file
};

const Row rows[] = {
    {"missing", [](const Place&) {}, "new.bin", "new.bin", Write::Replaced},
    {"plain file of ours", [](const Place& p) { p.file("plain.bin", 0640); }, "plain.bin",
     "plain.bin", Write::Replaced},
    {"link",
     [](const Place& p) {
         p.file("real.bin", 0640);
         p.link("link.bin", "real.bin");
     },
     "link.bin", "real.bin", Write::Replaced},
    {"link to a link",
     [](const Place& p) {
         p.file("end.bin", 0600);
         p.link("one.bin", "end.bin");
         p.link("two.bin", "one.bin");
     },
     "two.bin", "end.bin", Write::Replaced},
    {"dangling link", [](const Place& p) { p.link("dangling.bin", "made.bin"); }, "dangling.bin",
     "made.bin", Write::Replaced},
    {"read-only file of ours", [](const Place& p) { p.file("ro.bin", 0444); }, "ro.bin", "ro.bin",
     Write::Refused, "Permission denied (os error 13)"},
    {"hard links",
     [](const Place& p) {
         p.file("h1.bin", 0644);
         fs::create_hard_link(p.folder / "h1.bin", p.folder / "h2.bin");
     },
     "h1.bin", "h1.bin", Write::InPlace, "", "h2.bin"},
    {"another user's file",
     [](const Place& p) { p.file("theirs.bin", 0666, other_user, other_user); }, "theirs.bin",
     "theirs.bin", Write::InPlace, "", "", true},
    {"another user's file in a sticky shared folder",
     [](const Place& p) {
         p.subfolder("shared", 01777, 0, 0);
         p.file("shared/theirs.bin", 0666, other_user, other_user);
     },
     "shared/theirs.bin", "shared/theirs.bin", Write::InPlace, "", "", true},
    {"file of ours in a read-only folder",
     [](const Place& p) {
         p.subfolder("locked", 0755);
         p.file("locked/mine.bin", 0644);
         ASSERT_EQ(::chmod((p.folder / "locked").c_str(), 0555), 0);
     },
     "locked/mine.bin", "locked/mine.bin", Write::InPlace},
    {"new file in a read-only folder", [](const Place& p) { p.subfolder("closed", 0555); },
     "closed/new.bin", "closed/new.bin", Write::Refused, "Permission denied (os error 13)"},
    // The system's null device, through a link: the writer may not change /dev, so that a
    // write that would replace the device fails instead.
    {"device", [](const Place& p) { p.link("null", "/dev/null"); }, "null", "/dev/null",
     Write::InPlace},
    {"FIFO that nobody reads",
     [](const Place& p) {
         ASSERT_EQ(::mkfifo((p.folder / "fifo").c_str(), 0666), 0);
         p.own(p.folder / "fifo", unprivileged_uid(), unprivileged_gid());
     },
     "fifo", "fifo", Write::Refused, "No such device or address (os error 6)"},
    {"socket",
     [](const Place& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (p.folder / "socket").native();
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
     },
     "socket", "socket", Write::Refused, "No such device or address (os error 6)"},
    {"folder", [](const Place& p) { p.subfolder("dir", 0755); }, "dir", "dir", Write::Refused,
     "Is a directory (os error 21)"},
};

// What a route answered: its status and its text (the body of /api/file; the standard-error
// line of /api/embed).
struct Answer {
    unsigned status = 0;
    std::string text;
};

// Runs `write` as the writer (as_unprivileged) and returns its answer.
using Writer = Answer (*)(const fs::path& place, const std::string& target,
                          const fs::path& program);

Answer as_writer(Writer write, const fs::path& place, const std::string& target,
                 const fs::path& program) {
    const std::string out = as_unprivileged([&] {
        const Answer answer = write(place, target, program);
        return std::to_string(answer.status) + "\n" + answer.text;
    });
    const std::size_t line = out.find('\n');
    if (line == std::string::npos) return {};
    return {static_cast<unsigned>(std::stoul(out.substr(0, line))), out.substr(line + 1)};
}

const std::string program_bytes = "#!/bin/sh\necho stand-in\n";

// POST /api/file/<target> with the body "new", through the program's router, over `place`.
Answer through_file_route(const fs::path& place, const std::string& target, const fs::path&) {
    auto router = build_router(state_for(place));
    Response response = run_to_end(router->handle(
        make_request(http::verb::post, "/api/file/" + target, "new", "application/octet-stream")));
    return {response.result_int(), response.body()};
}

// /api/embed with an empty folder beside the stand-in program as both folders, to
// `place`/`target`.
Answer through_embed_route(const fs::path& place, const std::string& target,
                           const fs::path& program) {
    const std::string folder = program.parent_path().native();
    const fs::path output = place / target;
    // The build's failure goes to standard error: into a pipe read back here.
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    const int saved = ::dup(2);
    ::dup2(err[1], 2);
    ::close(err[1]);
    const int out = ::dup(1); // and the success line out of the way
    ::dup2(2, 1);
    const api::EmbedAnswer answer =
        run_to_end(api::embed({folder + "/code", folder + "/code", output.native()}, program));
    ::dup2(saved, 2);
    ::dup2(out, 1);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    if (answer.status != http::status::ok) text = answer.reply.message + "|" + text;
    return {static_cast<unsigned>(answer.status), text};
}

struct WriteRoute {
    const char* name;
    Writer write;
};

void PrintTo(const WriteRoute& route, std::ostream* out) {
    *out << route.name;
}

class WriteRules : public ::testing::TestWithParam<WriteRoute> {};

TEST_P(WriteRules, FollowTheTargetsKind) {
    const WriteRoute route = GetParam();
    const bool embed = route.write == through_embed_route;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needs_other_user && !as_root()) {
            std::printf("(not run without root: %s)\n", row.what);
            continue;
        }
        TempFolder top;
        const fs::path program = top.path() / "program";
        ASSERT_TRUE(platform::write_file(program, program_bytes));
        ::chmod(program.c_str(), 0755);
        fs::create_directory(top.path() / "code");
        const Place place{top.path() / "place"};
        fs::create_directory(place.folder);
        place.own(place.folder, unprivileged_uid(), unprivileged_gid());
        row.prepare(place);

        const fs::path target = place.folder / row.target;
        const fs::path checked =
            row.checked.starts_with('/') ? fs::path(row.checked) : place.folder / row.checked;
        struct stat before {};
        const bool existed = ::stat(checked.c_str(), &before) == 0;
        const Answer answer = as_writer(route.write, place.folder, row.target, program);

        if (row.write == Write::Refused) {
            if (embed) {
                EXPECT_EQ(answer.status, 500u);
                EXPECT_EQ(answer.text, "Échec d'empaquetage (panic)|❌ Impossible de créer le "
                                       "nouvel exécutable: " +
                                           row.error + "\n");
            } else {
                EXPECT_EQ(answer.status, 500u);
                EXPECT_EQ(answer.text, "Échec écriture " + target.native() + ": " + row.error);
            }
        } else {
            EXPECT_EQ(answer.status, 200u) << answer.text;
        }

        // What the file came to be.
        if (!existed && row.write == Write::Refused) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(checked)));
            continue;
        }
        const struct stat after = stat_of(checked);
        if (existed) {
            EXPECT_EQ(after.st_mode, before.st_mode); // its kind and its bits
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            if (row.write == Write::Replaced)
                EXPECT_NE(after.st_ino, before.st_ino);
            else
                EXPECT_EQ(after.st_ino, before.st_ino);
        } else if (row.write != Write::Refused) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, embed ? 0755u : (0666u & ~mask));
            EXPECT_EQ(after.st_uid, unprivileged_uid());
        }
        if (S_ISREG(after.st_mode)) {
            const std::string expected = row.write == Write::Refused ? "old"
                                         : embed
                                             ? program_bytes + std::string(embed::embed_marker())
                                             : "new";
            const std::string content = platform::read_file(checked).value_or("(unreadable)");
            EXPECT_EQ(content.substr(0, expected.size()), expected);
            if (!row.same_as.empty()) {
                EXPECT_EQ(platform::read_file(place.folder / row.same_as), content);
            }
        }
        // A link stays a link, and no file of the write is left beside the target.
        if (row.target != row.checked) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
        }
        for (const auto& entry : fs::recursive_directory_iterator(place.folder))
            EXPECT_FALSE(entry.path().filename().native().starts_with(".")) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, WriteRules,
                         ::testing::Values(WriteRoute{"file", through_file_route},
                                           WriteRoute{"embed", through_embed_route}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantorelle
