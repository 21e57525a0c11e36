/*
 * Parses semantic versions and builds the program's fixed ShellContext. SemVer::parse strips the
 * build suffix and then the pre-release suffix, checking each with valid_identifiers, and reads
 * three dot-separated numbers with parse_number. default_icon draws the window icon into an RGBA
 * buffer pixel by pixel. generate_context combines that icon with literal settings and the
 * built-in index page.
 */
#include "shell/context.hpp"

#include "pages/pages.hpp"

#include <charconv>

namespace vantorelle::shell {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Only "0" itself may start with a zero. A value too large for 64 bits makes from_chars fail,
    // which also yields nullopt.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Identifiers are non-empty and separated by dots. "rc.1" passes, while ".a", "a." and "a..b"
// fail.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t part = 0;
    for (char c : text) {
        if (c == '.') {
            if (part == 0) return false;
            part = 0;
        } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-') {
            ++part;
        } else {
            return false;
        }
    }
    return part > 0;
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // '+' is split off first, so a '-' inside the build stays there. "1.0.0+a-b" has build "a-b"
    // and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!valid_identifiers(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = text.substr(dash + 1);
        if (!valid_identifiers(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt; // exactly 2 dots
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return version;
}

IconPixels default_icon() {
    // Zero-initialised, so skipped corner pixels stay fully transparent.
    IconPixels pixels{};
    constexpr int last = icon_size - 1;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * icon_size + x) * 4)];
            // Cut the corners off in a quarter circle of radius 6.
            int cx = x < 6 ? 6 - x : (x > last - 6 ? x - (last - 6) : 0);
            int cy = y < 6 ? 6 - y : (y > last - 6 ? y - (last - 6) : 0);
            if (cx * cx + cy * cy > 36) continue; // transparent
            // The white bar covers rows 14 to 17 and columns 8 to 23.
            bool bar = y >= 14 && y <= 17 && x >= 8 && x <= last - 8;
            // The colour runs from (20, 60, 200) at y = 0 to (82, 184, 138) at y = 31, which
            // always stays within a byte.
            p[0] = bar ? 255 : static_cast<std::uint8_t>(20 + 2 * y);
            p[1] = bar ? 255 : static_cast<std::uint8_t>(60 + 4 * y);
            p[2] = bar ? 255 : static_cast<std::uint8_t>(200 - 2 * y);
            p[3] = 255;
        }
    }
    return pixels;
}

ShellContext generate_context() {
    return ShellContext{
        .product_name = "Vantorelle",
        .version = *SemVer::parse("0.1.0"),
        .authors = "you",
        .description = "A Yarnu App",
        .identifier = "com.example.vantorelle",
        .bundle_icons = {"icons/icon.ico", "icons/32x32.png", "icons/128x128.png",
                         "icons/256x256.png"},
        .dev_url = "../dist",
        .frontend_dist = "../dist",
        .windows = {WindowConfig{
            .label = "main",
            .url = "/index.html",
            .title = "Yarnu App",
            .width = 800,
            .height = 600,
            .resizable = true,
            .maximized = false,
        }},
        .assets = {{"/index.html", Asset{"text/html", pages::index_html()}}},
        .default_window_icon = default_icon(),
        .remote_access = {{"http://127.0.0.1", {"main"}}, {"http://localhost", {"main"}}},
    };
}

} // namespace vantorelle::shell
