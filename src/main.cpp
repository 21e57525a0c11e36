#include "platform/console.hpp"
#include "platform/descriptors.hpp"
#include "platform/system.hpp"
#include "src/main_window.hpp"
#include "src/startup.hpp"

#include <cstdlib>

namespace {

// The exit code of a program that ran: 0, or 128 + the signal that ended it.
std::expected<int, vantorelle::StartupError> run() {
    auto started = vantorelle::start_up();
    if (!started) return std::unexpected(started.error());
    return vantorelle::shell::run_application(std::move(started->state), started->has_embedding);
}

} // namespace

// The one place where a failure of the start ends the program.
int main() {
    vantorelle::platform::raise_descriptor_limit();
    // A write beyond the file-size limit must fail as a write, not end the program.
    vantorelle::platform::ignore_file_size_signal();
    auto ran = run();
    if (!ran) {
        vantorelle::platform::print_err(ran.error().message);
        return EXIT_FAILURE;
    }
    return *ran;
}
