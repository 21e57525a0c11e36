// Key combinations as the program writes them ("F5", "CmdOrCtrl+R"), checked once so that each
// backend only spells them its own way.
#pragma once

#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace vantorelle::shell {

enum Modifier : unsigned {
    modifier_none = 0,
    modifier_control = 1, // "CmdOrCtrl" is Control outside macOS
    modifier_alt = 2,
    modifier_shift = 4,
    modifier_super = 8,
};

struct Accelerator {
    unsigned modifiers = modifier_none;
    // One ASCII letter (upper case) or digit, or a function key "F1" to "F24".
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

// Modifiers and one key joined by '+', case-insensitive: Ctrl/Control, CmdOrCtrl/
// CommandOrControl, Alt/Option, Shift, Super/Meta/Cmd/Command.
ShellResult<Accelerator> parse_accelerator(std::string_view text);

} // namespace vantorelle::shell
