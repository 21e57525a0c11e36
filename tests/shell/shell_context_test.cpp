/*
 * Checks what describes the shell before any window opens: SemVer parsing with pre-release and
 * build parts, the ShellContext from generate_context (identifier, version, one main window and
 * its single page asset), the 32×32 default icon, and keyboard accelerator parsing. Each parser is
 * tried on texts it must accept and on texts it must refuse, with the failing text printed beside
 * each failure.
 */
#include "pages/pages.hpp"
#include "shell/accelerator.hpp"
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace vantorelle::shell {
namespace {

TEST(SemVer, ParsesReleasesAndPreReleases) {
    EXPECT_EQ(SemVer::parse("0.1.0"), (SemVer{0, 1, 0, "", ""}));
    // The pre-release follows the first '-' and the build the '+', a '-' inside the build staying
    // in it: "build-7.x" is one build part.
    EXPECT_EQ(SemVer::parse("10.20.30-rc.1+build-7.x"), (SemVer{10, 20, 30, "rc.1", "build-7.x"}));
    EXPECT_EQ(SemVer::parse("1.2.3+b"), (SemVer{1, 2, 3, "", "b"}));
}

TEST(SemVer, RefusesMalformedVersions) {
    // Refused: fewer or more than three numbers, a leading zero, an empty number or identifier, a
    // letter for a number, an empty pre-release or build, a trailing space, a sign, a non-ASCII
    // character.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1..3", "1.2.x", "1.2.3-",
                             "1.2.3-a..b", "1.2.3+", "1.2.3 ", "-1.2.3", "1.2.3-é"})
        EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
}

TEST(ShellContext, DescribesTheMainWindowOnTheBuiltInPage) {
    ShellContext context = generate_context();
    EXPECT_EQ(context.identifier, "com.example.vantorelle");
    EXPECT_EQ(context.version, (SemVer{0, 1, 0, "", ""}));

    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Yarnu App");
    EXPECT_EQ(main.width, 800);
    EXPECT_EQ(main.height, 600);
    EXPECT_FALSE(main.maximized);

    // The window's first page is the context's own copy of the index page.
    ASSERT_TRUE(context.assets.contains(main.url));
    EXPECT_EQ(context.assets.at(main.url).bytes, pages::index_html());
    EXPECT_EQ(context.assets.size(), 1u);
}

TEST(ShellContext, DefaultIconIsOpaqueWithTransparentCorners) {
    IconPixels icon = default_icon();
    static_assert(sizeof(icon) == 4096);
    // Pixels are 4 bytes each, row after row, so 32×32 give 4096 bytes and the alpha of (x, y) is
    // byte (y*32+x)*4+3: (16,16) is byte 2115.
    auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(0, 16), 255);
}

TEST(Accelerator, ParsesModifiersAndKey) {
    struct Case {
        const char* text;
        Accelerator expected;
    };
    // Modifier names match without regard to case and the key comes out upper-case; CmdOrCtrl and
    // CommandOrControl both become control.
    const Case cases[] = {
        {"F5", {modifier_none, "F5"}},
        {"CmdOrCtrl+R", {modifier_control, "R"}},
        {"commandorcontrol+r", {modifier_control, "R"}},
        {"Shift+Alt+F12", {modifier_shift | modifier_alt, "F12"}},
        {"Super+7", {modifier_super, "7"}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Accelerator, RefusesUnknownParts) {
    for (const char* text :
         {"", "Ctrl+", "+R", "Hyper+R", "Ctrl+RR", "F0", "F25", "F05", "Ctrl+é"}) {
        auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed) << text;
        // Each error text must quote the refused text; for the empty one find matches at position
        // 0.
        EXPECT_NE(parsed.error().text.find(text), std::string::npos) << parsed.error().text;
    }
}

} // namespace
} // namespace vantorelle::shell
