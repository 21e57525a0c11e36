/*
 * Parses key combinations. parse_accelerator splits the text on '+', upper-cases each part, maps
 * every part before the last to a modifier bit through modifier_of, and checks the last part with
 * is_key. Each error message quotes the whole input.
 */
#include "shell/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace vantorelle::shell {

namespace {

// Passing the byte as unsigned char keeps toupper defined for bytes above 0x7F.
std::string upper(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// Expects a name that is already upper-case. An unknown name gives modifier_none, which
// parse_accelerator treats as an error.
unsigned modifier_of(std::string_view name) {
    static constexpr std::pair<std::string_view, unsigned> names[] = {
        {"CTRL", modifier_control},      {"CONTROL", modifier_control},
        {"CMDORCTRL", modifier_control}, {"COMMANDORCONTROL", modifier_control},
        {"ALT", modifier_alt},           {"OPTION", modifier_alt},
        {"SHIFT", modifier_shift},       {"SUPER", modifier_super},
        {"META", modifier_super},        {"CMD", modifier_super},
        {"COMMAND", modifier_super},
    };
    for (auto [known, modifier] : names)
        if (known == name) return modifier;
    return modifier_none;
}

bool is_key(std::string_view key) {
    if (key.size() == 1) return std::isalnum(static_cast<unsigned char>(key[0])) != 0;
    // Besides a single letter or digit, only 'F' followed by a number is a key.
    if (key.size() < 2 || key[0] != 'F') return false;
    unsigned number = 0;
    auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), number);
    // The check on key[1] rejects leading zeros such as "F05". "F24" passes, while "F25" and "F0"
    // fail.
    return error == std::errc{} && end == key.data() + key.size() && key[1] != '0' && number >= 1 &&
           number <= 24;
}

} // namespace

ShellResult<Accelerator> parse_accelerator(std::string_view text) {
    auto fail = [&](std::string why) {
        return std::unexpected(
            ShellError{"invalid shortcut \"" + std::string(text) + "\": " + why});
    };
    Accelerator accelerator;
    std::string_view rest = text;
    for (;;) {
        // Empty parts fail. "Ctrl++R" has an empty modifier, and "Ctrl+" has an empty key, which
        // is_key rejects.
        auto plus = rest.find('+');
        std::string part = upper(rest.substr(0, plus));
        if (plus == std::string_view::npos) {
            if (!is_key(part)) return fail("unknown key");
            accelerator.key = std::move(part);
            return accelerator;
        }
        unsigned modifier = modifier_of(part);
        if (modifier == modifier_none) return fail("unknown modifier");
        // Bits are OR'd, so a repeated modifier is accepted, and Ctrl and CmdOrCtrl give the same
        // bit.
        accelerator.modifiers |= modifier;
        rest = rest.substr(plus + 1);
    }
}

} // namespace vantorelle::shell
