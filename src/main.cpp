#include "core/shell/main_window.hpp"
#include "platform/descriptors.hpp"
#include "src/startup.hpp"

int main() {
    vantorelle::platform::raise_descriptor_limit();
    auto started = vantorelle::start_up();
    return vantorelle::shell::run_application(std::move(started.state), started.has_embedding);
}
