// The built program itself, copied into a fresh folder and started.
#include "pages/pages.hpp"
#include "tests/embed/helpers.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using test::TempFolder;
using testing::packed;
using testing::read;
using testing::write;
using testing::zip_of;
namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

// What the program says when start-up is done and no display lets it open its window.
constexpr std::string_view no_window =
    "error while building yarnu app: cannot open the X11 display (unset)\n";

// Starts `program` in its own folder with its console captured, without a display: it runs its
// start-up, then stops where it would open its window.
Outcome start(const fs::path& program) {
    const fs::path folder = program.parent_path();
    const int status =
        testing::run("cd '" + folder.native() + "' && env -u DISPLAY -u WAYLAND_DISPLAY './" +
                     program.filename().native() + "' > out.txt 2> err.txt");
    Outcome outcome{status, read(folder / "out.txt"), read(folder / "err.txt")};
    fs::remove(folder / "out.txt");
    fs::remove(folder / "err.txt");
    return outcome;
}

// `text` with every line end made CRLF.
std::string crlf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

TEST(Program, HoldsTheMarkerOnceWithNoArchiveBehindIt) {
    const std::string self = read(VANTORELLE_BINARY);
    const std::string_view marker = embed::embed_marker();
    const std::size_t first = self.find(marker);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(self.find(marker, first + 1), std::string::npos);
    const std::string_view after = std::string_view(self).substr(first + marker.size());
    EXPECT_FALSE(embed::ZipReader::open(after));
}

TEST(Program, FirstStartWritesThePagesAndReportsItsOwnMarker) {
    TempFolder dir;
    const fs::path program = dir / "vantorelle";
    fs::copy_file(VANTORELLE_BINARY, program);
    const fs::path base = dir / "vantorelle_data";

    const Outcome first = start(program);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, "📂 Répertoire (base) : " + base.native() + "\n");
    EXPECT_TRUE(first.err.starts_with("❌ ZIP invalide : ")) << first.err;
    EXPECT_TRUE(first.err.ends_with(no_window)) << first.err;
    EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 2) << first.err;
    // The pages are stored with CRLF line ends whatever the checkout has.
    const std::string index = read(base / "code/index.html");
    EXPECT_EQ(index, pages::index_html());
    EXPECT_EQ(index, crlf(read(fs::path(VANTORELLE_SOURCE_DIR) / "pages/index.html")));
    EXPECT_EQ(read(base / "code/explorer.html"),
              crlf(read(fs::path(VANTORELLE_SOURCE_DIR) / "pages/explorer.html")));

    // A later start checks the archive without a word.
    const Outcome later = start(program);
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.out, first.out);
    EXPECT_EQ(later.err, no_window);
}

TEST(Program, APackedCopyUnpacksItsArchiveBesideItself) {
    TempFolder dir;
    const fs::path program = dir / "monprojet.exe";
    write(program,
          packed(read(VANTORELLE_BINARY), zip_of({{"code/app.ts", "export {};\n"},
                                                  {"executable/outil.sh", "#!/bin/sh\n"}})));
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

    const Outcome run = start(program); // NOLINT
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "📂 Répertoire (base) : " + (dir / "monprojet").native() + "\n");
    EXPECT_EQ(run.err, no_window);
    EXPECT_EQ(read(dir / "monprojet/code/app.ts"), "export {};\n");
    EXPECT_EQ(read(dir / "monprojet/executable/outil.sh"), "#!/bin/sh\n");
    EXPECT_EQ(read(dir / "monprojet/code/index.html"), pages::index_html());
}

} // namespace
} // namespace vantorelle
