#include "src/main_window.hpp"
#include "src/startup.hpp"

int main() {
    auto started = vantorelle::start_up();
    return vantorelle::shell::run_application(std::move(started.state), started.has_embedding);
}
