// The name the program shows for itself.
#pragma once

#include <string>

namespace vantorelle {

// The running executable's file name with its extension, as text with invalid sequences
// replaced by U+FFFD, or "App" when the path or its file name cannot be had. Computed once.
const std::string& app_display_name();

} // namespace vantorelle
