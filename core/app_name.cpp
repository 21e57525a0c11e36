/*
 * Works out the name the program shows once, from the running executable's file name, falling back
 * to "App" when none is available.
 */
#include "core/app_name.hpp"

#include "core/text.hpp"
#include "platform/system.hpp"

namespace vantorelle {

const std::string& app_display_name() {
    static const std::string name = [] {
        auto executable = platform::current_executable_path();
        if (!executable || !executable->has_filename()) return std::string("App");
        return path_text(executable->filename());
    }();
    return name;
}

} // namespace vantorelle
