// The shell's configuration: what the program tells the window layer about itself, built in
// code (no file is read at run time).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // after '-', empty when absent
    std::string build;       // after '+', empty when absent

    // MAJOR.MINOR.PATCH[-PRE][+BUILD]: numbers without leading zeros, identifiers of ASCII
    // letters, digits and '-' separated by dots, none empty.
    static std::optional<SemVer> parse(std::string_view text);
    bool operator==(const SemVer&) const = default;
};

// A window of the context. The page is either one of the context's own assets (an absolute
// asset path such as "/index.html") or an external address ("about:blank", "http://...").
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool maximized = false;
};

struct Asset {
    std::string_view mime_type;
    std::string_view bytes; // stored in the program; never freed
};

// Which pages may use the shell's own script interface. Kept as configuration only: the
// program registers no script command, so nothing reads it.
struct RemoteAccess {
    std::string domain;
    std::vector<std::string> windows;
};

inline constexpr int icon_size = 32;
using IconPixels = std::array<std::uint8_t, icon_size * icon_size * 4>; // RGBA, row by row

struct ShellContext {
    std::string product_name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string identifier;
    std::vector<std::string> bundle_icons;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<WindowConfig> windows;
    std::map<std::string, Asset, std::less<>> assets; // by absolute asset path
    IconPixels default_window_icon;
    std::vector<RemoteAccess> remote_access;
};

// The program's own context: window "main" on the built-in index page.
ShellContext generate_context();

// The default window icon: a rounded square, deep blue fading to teal, with a white bar.
IconPixels default_icon();

} // namespace vantorelle::shell
