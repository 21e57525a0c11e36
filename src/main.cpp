#include "core/shell/main_window.hpp"
#include "platform/system.hpp"
#include "src/startup.hpp"

int main() {
    // A write beyond the file-size limit must fail as a write, not end the program.
    vantorelle::platform::ignore_file_size_signal();
    auto started = vantorelle::start_up();
    return vantorelle::shell::run_application(std::move(started.state), started.has_embedding);
}
